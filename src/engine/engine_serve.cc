// The read loop of the engine protocol: lines in, one response line out each,
// strictly in order. Lines have no length limit; a line that cannot be held in
// memory is skipped to its end and answered with an error.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif

#include "engine/engine_protocol.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

constexpr size_t kBufferSize = 4096;

// A buffered reader of 4096 bytes over a stream buffer that never waits for
// more bytes than the stream already holds, except for the one byte it needs
// to go on: a host that writes one line and waits for its answer gets it.
class LineReader {
 public:
  explicit LineReader(std::streambuf* source) : source_(source) {
#if defined(__GLIBCXX__)
    // The standard input stream kept in step with C stdio reads one byte per
    // call through it; reading its FILE directly keeps that stream's bytes and
    // order while taking them a buffer at a time.
    if (auto* synced = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(source)) file_ = synced->file();
#endif
  }

  enum class Outcome { Line, End, Failed };

  /// The next line, its line feed included (the last line may lack one).
  /// Appends to line; sets tooLarge (and drops the line) when memory runs out.
  /// A read error gives the bytes read before it as a line first, then Failed.
  Outcome next(std::string& line, bool& tooLarge) {
    line.clear();
    tooLarge = false;
    for (;;) {
      if (pos_ == len_ && !refill()) {
        bool partial = any_;
        any_ = false;
        if (partial) return Outcome::Line;
        return error_.empty() ? Outcome::End : Outcome::Failed;
      }
      any_ = true;
      const char* begin = buffer_ + pos_;
      const void* found = std::memchr(begin, '\n', len_ - pos_);
      size_t take = found ? static_cast<size_t>(static_cast<const char*>(found) - begin) + 1 : len_ - pos_;
      if (!tooLarge) {
        try {
          line.append(begin, take);
        } catch (const std::bad_alloc&) {
          tooLarge = true;
        } catch (const std::length_error&) {
          tooLarge = true;
        }
        if (tooLarge) std::string().swap(line);  // give the memory back at once
      }
      pos_ += take;
      if (found) {
        any_ = false;
        return Outcome::Line;
      }
    }
  }

  /// The read error that ended the input, or "".
  const std::string& error() const { return error_; }

 private:
  // fill, with a read error kept as the end of the input.
  bool refill() {
    if (!error_.empty()) return false;
    try {
      return fill();
    } catch (const std::exception& e) {
      error_ = e.what();
      if (error_.empty()) error_ = "read error";
      pos_ = len_ = 0;
      return false;
    }
  }

  // Refills the buffer; false at the end of the input. A stream buffer that
  // fails to read raises (a file buffer does).
  bool fill() {
    pos_ = len_ = 0;
    if (file_ != nullptr) return fillFromFile();
    std::streamsize ready = source_->in_avail();
    if (ready > 0) {
      std::streamsize n = source_->sgetn(buffer_, std::min<std::streamsize>(ready, kBufferSize));
      len_ = n > 0 ? static_cast<size_t>(n) : 0;
      return len_ > 0;
    }
    int c = source_->sbumpc();  // waits for the next byte
    if (c == std::char_traits<char>::eof()) return false;
    buffer_[len_++] = static_cast<char>(c);
    return true;
  }

  // Up to a line feed or a full buffer: stdio waits for no byte beyond the line.
  bool fillFromFile() {
    flockfile(file_);
    int c = 0;
    while (len_ < kBufferSize && (c = getc_unlocked(file_)) != EOF) {
      buffer_[len_++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    bool failed = c == EOF && ferror(file_) != 0;
    int code = errno;
    funlockfile(file_);
    if (failed && len_ == 0) throw std::system_error(code, std::generic_category());
    return len_ > 0;
  }

  std::streambuf* source_;
  std::FILE* file_ = nullptr;
  std::string error_;
  char buffer_[kBufferSize];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool any_ = false;  // bytes of the current line were read
};

bool space(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Whether the line is empty once white space (Unicode's, not only ASCII's) is trimmed.
bool blank(const std::string& line) {
  for (size_t i = 0; i < line.size();) {
    unsigned char b = static_cast<unsigned char>(line[i]);
    if (b < 0x80) {
      if (!space(b)) return false;
      ++i;
      continue;
    }
    utf8::Rune r = utf8::decode(line, i);
    if (r.Cp == utf8::kReplacement && r.Size == 1) return false;
    if (!space(r.Cp)) return false;
    i += r.Size;
  }
  return true;
}

Error writeError() {
  int code = errno;
  std::string reason = code != 0 ? std::strerror(code) : "the output refused the response";
  return Error("pellagon: writing a response: " + reason);
}

}  // namespace

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

Status Engine::Serve(std::istream& input, std::ostream& output) {
  ignoreBrokenPipe();
  std::streambuf* source = input.rdbuf();
  if (source == nullptr) return Error("pellagon: reading a request: no input");
  LineReader reader(source);
  std::string line;
  std::string response;
  for (;;) {
    bool tooLarge = false;
    LineReader::Outcome got = reader.next(line, tooLarge);
    if (got == LineReader::Outcome::End) return Status();
    if (got == LineReader::Outcome::Failed) return Error("pellagon: reading a request: " + reader.error());
    if (!tooLarge && blank(line)) continue;
    try {
      if (tooLarge) {
        response = outOfMemoryResponse();
      } else {
        handleLineInto(line, response);
      }
      response += '\n';
    } catch (const std::bad_alloc&) {
      std::string().swap(response);
      response = outOfMemoryResponse();
      response += '\n';
    }
    errno = 0;
    output.write(response.data(), static_cast<std::streamsize>(response.size()));
    output.flush();
    if (!output) return writeError();
    // A long line's buffer is not kept for the rest of the conversation.
    if (line.capacity() > (1u << 20)) std::string().swap(line);
    if (response.capacity() > (1u << 20)) std::string().swap(response);
  }
}

}  // namespace pelg
