#include "zip_archive.h"

#include <fmt/format.h>
#include <zlib.h>

#include <limits>

namespace outputs {

namespace {
constexpr std::uint16_t kVersion = 20;              // 2.0: deflate
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, 00:00: the same bytes for the same run

void u16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Raw deflate (no zlib header), as ZIP stores it.
std::string deflate_raw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw OutputError("zlib cannot start a deflate stream");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw OutputError("zlib could not compress a session member");
  return out;
}
}  // namespace

void ZipArchive::put_member_fields(std::string& s, const Member& m) {
  u16(s, kVersion);
  u16(s, 0);  // flags
  u16(s, kDeflate);
  u16(s, 0);  // time
  u16(s, kDate);
  u32(s, m.crc);
  u32(s, m.compressed);
  u32(s, m.size);
  u16(s, static_cast<std::uint16_t>(m.name.size()));
  u16(s, 0);  // extra
}

void ZipArchive::add(std::string_view name, std::string_view data) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (members_.size() >= 65535 || data.size() >= kLimit)
    throw OutputError(fmt::format("{}: more than a ZIP archive without ZIP64 holds", out_.describe()));
  const std::string packed = deflate_raw(data);
  Member m{std::string(name), static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                                static_cast<uInt>(data.size()))),
           static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(data.size()),
           static_cast<std::uint32_t>(offset_)};
  std::string header;
  u32(header, 0x04034b50);
  put_member_fields(header, m);
  header += m.name;
  if (offset_ + header.size() + packed.size() >= kLimit)
    throw OutputError(fmt::format("{}: the session would pass 4 GiB (lower the sample rate or the run's length)",
                                  out_.describe()));
  out_.write(header);
  out_.write(packed);
  offset_ += header.size() + packed.size();
  members_.push_back(std::move(m));
}

void ZipArchive::finish() {
  std::string directory;
  for (const Member& m : members_) {
    u32(directory, 0x02014b50);
    u16(directory, (3 << 8) | kVersion);  // made on Unix, so the mode below counts
    put_member_fields(directory, m);
    u16(directory, 0);  // comment
    u16(directory, 0);  // disk
    u16(directory, 0);  // internal attributes
    u32(directory, 0100644u << 16);
    u32(directory, m.offset);
    directory += m.name;
  }
  std::string end;
  u32(end, 0x06054b50);
  u16(end, 0);
  u16(end, 0);
  u16(end, static_cast<std::uint16_t>(members_.size()));
  u16(end, static_cast<std::uint16_t>(members_.size()));
  u32(end, static_cast<std::uint32_t>(directory.size()));
  u32(end, static_cast<std::uint32_t>(offset_));
  u16(end, 0);
  out_.write(directory);
  out_.write(end);
  out_.flush();
}

}  // namespace outputs
