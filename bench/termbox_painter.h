// termbox drawing the frames: a second painter besides ncurses. termbox
// wants a terminal (it reads the window size and sets raw mode), so it
// draws on a pseudo-terminal whose other side a thread reads.
#pragma once

#ifdef RINGSMITH_HAVE_TERMBOX

#include <memory>
#include <string>

#include "ncurses_painter.h"

namespace rs::bench {

class TermboxPainter final : public Painter {
 public:
  // termbox has 8 colours with bold for the light ones, or the 256 indexed
  // colours (and then no default colours); it has no 24-bit colour and no
  // blink. With defaultColours (8-colour mode only), grey and black are
  // the terminal's own colours. Only one can be open at a time.
  TermboxPainter(const char* term, bool indexed256, bool defaultColours);
  ~TermboxPainter() override;
  TermboxPainter(const TermboxPainter&) = delete;
  TermboxPainter& operator=(const TermboxPainter&) = delete;

  long paint(const Frame& frame, bool last) override;
  double updateMicros() const override { return micros_; }
  std::string output() const override;

  // Whether termbox can show the frame's cells (it has no blink).
  static bool CanShow(const Frame& frame);

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
  bool indexed256_;
  bool defaultColours_;
  bool ended_ = false;
  long written_ = 0;
  double micros_ = 0;
};

}  // namespace rs::bench

#endif
