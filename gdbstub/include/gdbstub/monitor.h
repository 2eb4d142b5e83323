// gdb's "monitor" commands (qRcmd): a table of named commands the tool fills
// in. "help" is always there and lists them in the order they were added.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gdbstub {

struct MonitorReply {
  bool ok = true;    // false: gdb reports the command as failed
  std::string text;  // printed on gdb's console; end lines with '\n'

  static MonitorReply error(std::string text) { return {false, std::move(text)}; }
};

class Monitor {
 public:
  // Gets the words after the command's name, trimmed ("hz 2500" for "ref hz 2500").
  using Handler = std::function<MonitorReply(std::string_view arguments)>;

  // usage: how to call it ("ref [hz F]"); summary: one line on what it does.
  void add(std::string name, std::string usage, std::string summary, Handler handler);
  bool has(std::string_view name) const;

  // Runs one command line; an unknown command is an error naming "help".
  MonitorReply run(std::string_view line) const;
  std::string help() const;

 private:
  struct Command {
    std::string name, usage, summary;
    Handler handler;
  };
  std::vector<Command> commands_;
};

}  // namespace gdbstub
