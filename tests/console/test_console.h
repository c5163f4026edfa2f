#pragma once
// TestConsole: a real TConsoleScrollback for screen tests, with output enabled, writing
// into an anonymous in-memory file instead of a terminal. Writes never block, nothing
// needs draining, and no terminal is required (raw mode and the size query fail quietly
// on a file, so the console takes 80 x 25).
//
//   warden::TestConsole tc;            // start-up sequence already written
//   tc.ClearOutput();                  // forget the bytes written so far
//   tc.Con.WriteXY(1, 2, 7, "hi");     // draw through the console (tc.Con or tc->)
//   tc.Line(2)                         // "hi" + 78 blanks: the 80 characters of mirror
//                                      //   line 2, character 0 shown as ' '
//   tc.AttrAt(1, 2)                    // 7: attribute of the mirror cell, 1-based x, y
//   tc.Output()                        // every byte written since the last ClearOutput
//
// The console's shutdown sequence is written into the same file when the TestConsole
// goes away.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "console/console_scrollback.h"

namespace warden {

class TestConsole {
 public:
  TestConsole()
      : Sink(OpenSink()), Owned(std::make_unique<TConsoleScrollback>(true, Sink.Fd)), Con(*Owned) {}

  TConsoleScrollback* operator->() { return &Con; }
  int Fd() const { return Sink.Fd; }

  // The 80 characters of mirror line y (1-based); character 0 reads as a blank.
  std::string Line(int y) const {
    std::string text(ScreenCols, ' ');
    const TCell* cells = Con.MirrorLine(y);
    for (int x = 0; x < ScreenCols; ++x)
      if (cells[x].Ch != 0) text[x] = static_cast<char>(cells[x].Ch);
    return text;
  }

  // Line(y) with trailing blanks removed, for short literals.
  std::string Trimmed(int y) const {
    std::string text = Line(y);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  uint8_t AttrAt(int x, int y) const { return Con.Cell(x, y).Attr; }

  // Bytes the console has written to its descriptor since the last ClearOutput.
  std::string Output() const {
    struct stat st {};
    if (fstat(Sink.Fd, &st) != 0 || st.st_size <= 0) return "";
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = pread(Sink.Fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }

  // Output() and ClearOutput() in one step.
  std::string TakeOutput() {
    std::string bytes = Output();
    ClearOutput();
    return bytes;
  }

  // The file is opened for appending, so writes after a truncation start at 0 again.
  void ClearOutput() {
    if (ftruncate(Sink.Fd, 0) != 0) return;
  }

 private:
  struct TSink {
    explicit TSink(int fd) : Fd(fd) {}
    ~TSink() {
      if (Fd >= 0) close(Fd);
    }
    TSink(const TSink&) = delete;
    TSink& operator=(const TSink&) = delete;
    int Fd;
  };

  static int OpenSink() {
    int fd = memfd_create("test_console", MFD_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
    return fd;
  }

  // Declared in this order so the console is destroyed (and writes its shutdown) first.
  TSink Sink;
  std::unique_ptr<TConsoleScrollback> Owned;

 public:
  TConsoleScrollback& Con;
};

}  // namespace warden
