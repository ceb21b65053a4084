// Line lists: byte-exact reading with the CR / LF / CR LF rules, writing with CR LF.
#include "caps/line_list.h"

#include <cstring>

#include "caps/caps_error.h"
#include "caps/file_io.h"

namespace caps {

LineList::LineList(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) Append(std::string(line));
}

LineList LineList::FromBytes(std::string bytes) {
  LineList list;
  list.bytes_ = std::make_shared<const std::string>(std::move(bytes));
  const char* const data = list.bytes_->data();
  const std::size_t size = list.bytes_->size();
  std::size_t pos = 0;
  // memchr finds the next LF fast; only the stretch before it is searched for CR.
  while (pos < size) {
    const void* lf_at = std::memchr(data + pos, '\n', size - pos);
    const std::size_t lf = lf_at ? static_cast<std::size_t>(static_cast<const char*>(lf_at) - data) : size;
    while (true) {
      const void* cr_at = std::memchr(data + pos, '\r', lf - pos);
      if (!cr_at) break;
      const auto cr = static_cast<std::size_t>(static_cast<const char*>(cr_at) - data);
      list.lines_.emplace_back(data + pos, cr - pos);
      pos = cr + 1;
      if (cr + 1 == lf) {  // CR LF is one break
        pos = lf + 1;
        break;
      }
    }
    if (pos > lf) continue;  // the CR LF pair above already ended this line
    if (lf == size) {
      if (pos < size) list.lines_.emplace_back(data + pos, size - pos);
      break;
    }
    list.lines_.emplace_back(data + pos, lf - pos);
    pos = lf + 1;
  }
  return list;
}

std::string_view LineList::Get(std::size_t index) const {
  if (index >= lines_.size()) {
    throw CapsError("line " + std::to_string(index) + " is outside a list of " +
                    std::to_string(lines_.size()) + " lines");
  }
  return lines_[index];
}

std::string_view LineList::Keep(std::string line) {
  own_.push_back(std::make_shared<const std::string>(std::move(line)));
  return *own_.back();
}

void LineList::Replace(std::size_t index, std::string line) {
  Get(index);  // range check first, so a bad index stores nothing
  lines_[index] = Keep(std::move(line));
}

void LineList::Append(std::string line) { lines_.push_back(Keep(std::move(line))); }

void LineList::Clear() { *this = LineList(); }

void LineList::WriteTo(ByteSink& sink) const {
  for (std::string_view line : lines_) {
    sink.Write(line);
    sink.Write("\r\n");
  }
}

std::string LineList::Join() const {
  std::string out;
  std::size_t size = 0;
  for (std::string_view line : lines_) size += line.size() + 2;
  out.reserve(size);
  for (std::string_view line : lines_) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

bool LineList::operator==(const LineList& other) const {
  if (lines_.size() != other.lines_.size()) return false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i] != other.lines_[i]) return false;
  }
  return true;
}

LineList ReadLines(const std::filesystem::path& path) { return LineList::FromBytes(ReadFileBytes(path)); }

void WriteLines(const std::filesystem::path& path, const LineList& lines) {
  SafeReplaceFile(path, [&lines](ByteSink& sink) { lines.WriteTo(sink); });
}

}  // namespace caps
