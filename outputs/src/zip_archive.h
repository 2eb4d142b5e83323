// A ZIP archive written front to back through an output file: each member
// is deflated whole (zlib), so its local header can carry its CRC and sizes
// and nothing is ever sought back to; the central directory follows at the
// end. No ZIP64: an archive of 65535 members or 4 GiB is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/output_file.h"

namespace outputs {

class ZipArchive {
 public:
  explicit ZipArchive(OutputFile& out) : out_(out) {}
  // Adds a member; throws OutputError when the archive would pass the limits.
  void add(std::string_view name, std::string_view data);
  // Writes the central directory.
  void finish();

 private:
  struct Member {
    std::string name;
    std::uint32_t crc, compressed, size, offset;
  };
  // The fields a member's local header and its central-directory entry share,
  // from "version needed" to the extra field's length.
  static void put_member_fields(std::string& s, const Member& m);
  OutputFile& out_;
  std::vector<Member> members_;
  std::uint64_t offset_ = 0;
};

}  // namespace outputs
