// Feeds a libvterm terminal the way a real terminal reads REP (CSI n b): the
// graphic character just written, n times more, as if it had been written
// again. libvterm 0.1.4 moves to the next row at once after a REP that ends
// in the last column, instead of waiting to wrap as terminals do, so REP is
// played here as plain characters before libvterm sees it.
//
// The reader is strict where terminals differ: a REP must follow a graphic
// character directly and must not run past the end of the row. The first
// such misuse is kept in error(); the characters are still written.
//
// It can also erase as other terminals do (EraseKeeps).
#pragma once

#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace rs::test {

// What an erase (EL, ECH, ED) leaves in the cells it clears besides the
// pen's background: libvterm keeps the whole pen; the Linux console all
// but bold, which made its light foregrounds; tmux and GNU screen only the
// background, with the default foreground.
enum class EraseKeeps { Pen, PenWithoutBold, Background };

class RepeatReader {
 public:
  explicit RepeatReader(bool utf8 = true) : utf8_(utf8) {}

  void eraseAs(EraseKeeps keeps) { erase_ = keeps; }

  void feed(VTerm* vt, std::string_view bytes) {
    pending_.append(bytes);
    const std::string data = std::move(pending_);
    pending_.clear();
    std::size_t batch = 0;  // start of what is still to go to libvterm
    std::size_t i = 0;
    auto flush = [&](std::size_t to) {
      if (to > batch) vterm_input_write(vt, data.data() + batch, to - batch);
      batch = to;
    };
    while (i < data.size()) {
      const std::size_t end = tokenEnd(data, i);
      if (end == std::string::npos) break;  // unfinished: wait for the rest
      const auto b = static_cast<unsigned char>(data[i]);
      if (b == 0x1B && end - i >= 3 && data[i + 1] == '[' && data[end - 1] == 'b' && isRepeat(data, i, end)) {
        flush(i);
        batch = end;
        repeat(vt, data.substr(i + 2, end - i - 3));
      } else if (erase_ != EraseKeeps::Pen && isErase(data, i, end)) {
        flush(i);
        batch = end;
        eraseWithout(vt, data.substr(i, end - i));
        glyph_.clear();
      } else if (isGraphic(data, i, end)) {
        // Where the character lands is only needed when a REP may follow.
        if (mayRepeat(data, end)) {
          flush(i);
          const int before = column(vt);
          flush(end);
          glyph_ = data.substr(i, end - i);
          glyphFrom_ = before;
          glyphTo_ = column(vt);
        } else {
          glyph_.clear();
        }
      } else {
        glyph_.clear();
      }
      i = end;
    }
    flush(i);
    pending_ = data.substr(i);
  }

  int repeats() const { return repeats_; }
  // REPs of a character that is not printable ASCII.
  int nonAsciiRepeats() const { return nonAsciiRepeats_; }
  const std::string& error() const { return error_; }

 private:
  static int column(VTerm* vt) {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos.col;
  }

  // Whether a REP starts at i, or may once the rest of the data has come.
  static bool mayRepeat(const std::string& data, std::size_t i) {
    if (i >= data.size()) return true;
    if (data[i] != 0x1B) return false;
    if (i + 1 >= data.size()) return true;
    if (data[i + 1] != '[') return false;
    std::size_t j = i + 2;
    while (j < data.size() && data[j] >= '0' && data[j] <= '9') ++j;
    return j == data.size() || data[j] == 'b';
  }

  static bool isErase(const std::string& data, std::size_t i, std::size_t end) {
    if (data[i] != 0x1B || end - i < 3 || data[i + 1] != '[') return false;
    const char final = data[end - 1];
    if (final != 'K' && final != 'X' && final != 'J') return false;
    for (std::size_t k = i + 2; k + 1 < end; ++k)
      if ((data[k] < '0' || data[k] > '9') && data[k] != ';') return false;
    return true;
  }

  // The erase with the part of the pen the terminal drops taken off for it.
  void eraseWithout(VTerm* vt, std::string_view sequence) {
    VTermState* state = vterm_obtain_state(vt);
    VTermValue bold{}, fg{};
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    std::string bytes = erase_ == EraseKeeps::Background ? "\x1b[22;39m" : "\x1b[22m";
    bytes += sequence;
    if (bold.boolean) bytes += "\x1b[1m";
    if (erase_ == EraseKeeps::Background && !VTERM_COLOR_IS_DEFAULT_FG(&fg.color)) {
      if (VTERM_COLOR_IS_INDEXED(&fg.color)) {
        bytes += "\x1b[38;5;" + std::to_string(fg.color.indexed.idx) + "m";
      } else {
        bytes += "\x1b[38;2;" + std::to_string(fg.color.rgb.red) + ";" + std::to_string(fg.color.rgb.green) +
                 ";" + std::to_string(fg.color.rgb.blue) + "m";
      }
    }
    vterm_input_write(vt, bytes.data(), bytes.size());
  }

  static bool isRepeat(const std::string& data, std::size_t i, std::size_t end) {
    for (std::size_t k = i + 2; k + 1 < end; ++k)
      if (data[k] < '0' || data[k] > '9') return false;
    return true;
  }

  bool isGraphic(const std::string& data, std::size_t i, std::size_t end) const {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b < 0x80) return true;
    if (!utf8_) return b >= 0xA0;
    return end - i >= 2;  // a whole UTF-8 character, not a stray byte
  }

  void repeat(VTerm* vt, std::string_view parameter) {
    ++repeats_;
    int n = 0;
    for (char c : parameter) n = std::min(n * 10 + (c - '0'), 100000);
    if (n == 0) n = 1;
    if (glyph_.empty()) {
      fail("REP not right after a graphic character");
      return;
    }
    int cols = 0, rows = 0;
    vterm_get_size(vt, &rows, &cols);
    // A character written into the last column leaves the cursor there.
    if (glyphTo_ == glyphFrom_ || glyphTo_ + n > cols) fail("REP past the end of the row");
    if (glyph_.size() != 1) ++nonAsciiRepeats_;
    for (int k = 0; k < n; ++k) vterm_input_write(vt, glyph_.data(), glyph_.size());
    glyph_.clear();
  }

  void fail(const std::string& why) {
    if (error_.empty()) error_ = why + " (REP number " + std::to_string(repeats_) + ")";
  }

  // The end of the token at i: a control, a character or a whole escape
  // sequence; npos when the data ends inside it.
  std::size_t tokenEnd(const std::string& data, std::size_t i) const {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    const std::size_t size = data.size();
    const auto b = at(i);
    if (b == 0x1B) {
      if (i + 1 >= size) return std::string::npos;
      const auto kind = at(i + 1);
      if (kind == '[') {
        std::size_t j = i + 2;
        while (j < size && at(j) >= 0x20 && at(j) <= 0x3F) ++j;
        return j < size ? j + 1 : std::string::npos;
      }
      if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
        for (std::size_t j = i + 2; j < size; ++j) {
          if (at(j) == 0x07 && kind == ']') return j + 1;
          if (at(j) == 0x1B) return j + 1 < size ? j + 2 : std::string::npos;
        }
        return std::string::npos;
      }
      std::size_t j = i + 1;
      while (j < size && at(j) >= 0x20 && at(j) <= 0x2F) ++j;
      return j < size ? j + 1 : std::string::npos;
    }
    if (!utf8_ || b < 0xC2 || b > 0xF4) return i + 1;
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= size) return std::string::npos;
      if ((at(i + k) & 0xC0) != 0x80) return i + k;  // broken: libvterm's business
    }
    return i + length;
  }

  bool utf8_;
  EraseKeeps erase_ = EraseKeeps::Pen;
  std::string pending_;
  std::string glyph_;  // the graphic character written last, if nothing came after it
  int glyphFrom_ = 0;
  int glyphTo_ = 0;
  int repeats_ = 0;
  int nonAsciiRepeats_ = 0;
  std::string error_;
};

}  // namespace rs::test
