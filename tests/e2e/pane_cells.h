#pragma once
// The cells of a tmux pane captured with its colours (capture-pane -e): the one reader of
// the escape sequences tmux writes there, for every test that looks at colours.
#include <cstdint>
#include <string>
#include <vector>

namespace warden::test {

// One cell: its character and the colour state in force, in the SGR codes tmux reports.
struct TPaneCell {
  std::string Glyph = " ";  // one character, as UTF-8
  std::string Fg = "39";    // "30".."37", "90".."97", "38;5;N", or the default "39"
  std::string Bg = "49";    // "40".."47", "100".."107", "48;5;N", or the default "49"
  std::string Other;        // every other attribute in force, each followed by ","
  bool Bold() const { return ("," + Other).find(",1,") != std::string::npos; }
};

// Applies one SGR sequence's parameters (the text between "\e[" and "m") to `pen`.
inline void ApplySgr(TPaneCell& pen, const std::string& params) {
  std::vector<std::string> codes;
  std::string code;
  for (char c : params + ";") {
    if (c == ';') {
      codes.push_back(code.empty() ? "0" : code);
      code.clear();
    } else {
      code += c;
    }
  }
  // An attribute turned off (22 bold and faint, 23 to 29 the others) leaves the list.
  auto drop = [&pen](const std::string& attribute) {
    const std::size_t at = ("," + pen.Other).find("," + attribute + ",");
    if (at != std::string::npos) pen.Other.erase(at, attribute.size() + 1);
  };
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::string& c = codes[i];
    if (c == "0") {
      pen.Fg = "39", pen.Bg = "49", pen.Other.clear();
    } else if ((c == "38" || c == "48") && i + 2 < codes.size() && codes[i + 1] == "5") {
      (c == "38" ? pen.Fg : pen.Bg) = c + ";5;" + codes[i + 2];
      i += 2;
    } else if (c.size() == 2 && (c[0] == '3' || c[0] == '9')) {
      pen.Fg = c;
    } else if (c.size() == 2 && c[0] == '4') {
      pen.Bg = c;
    } else if (c.size() == 3 && c.rfind("10", 0) == 0) {
      pen.Bg = c;
    } else if (c == "22") {
      drop("1");
      drop("2");
    } else if (c.size() == 2 && c[0] == '2' && c[1] >= '3' && c[1] <= '9') {
      drop(std::string(1, c[1]));
    } else {
      pen.Other += c + ",";
    }
  }
}

// Every cell of the capture, line by line. tmux sends only changes of state, carried from
// line to line, so the whole capture is followed; a line ends where tmux stopped writing
// it (it leaves out trailing blanks in the default colours).
inline std::vector<std::vector<TPaneCell>> PaneCells(const std::string& capture) {
  std::vector<std::vector<TPaneCell>> lines(1);
  TPaneCell pen;
  for (std::size_t i = 0; i < capture.size();) {
    const char c = capture[i];
    if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < capture.size() && (capture[end] < 0x40 || capture[end] > 0x7e)) ++end;
      if (end == capture.size()) break;
      if (capture[end] == 'm') ApplySgr(pen, capture.substr(i + 2, end - i - 2));
      i = end + 1;
    } else if (c == '\n') {
      lines.emplace_back();
      ++i;
    } else {
      const auto lead = static_cast<uint8_t>(c);
      const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      TPaneCell cell = pen;
      cell.Glyph = capture.substr(i, n);
      lines.back().push_back(cell);
      i += n;
    }
  }
  return lines;
}

// The cells of a capture as text, line by line: each character with the colour state in
// force. A blank carries only its background, since its foreground shows nowhere, and
// blanks at a line's end drop out, so two captures compare equal exactly when they look
// the same cell for cell.
inline std::vector<std::string> VisibleCells(const std::string& capture) {
  std::vector<std::string> lines;
  for (const std::vector<TPaneCell>& line : PaneCells(capture)) {
    std::vector<std::string> cells;
    for (const TPaneCell& c : line)
      cells.push_back(c.Glyph == " " ? " /" + c.Bg + "/"
                                     : c.Glyph + "/" + c.Fg + "/" + c.Bg + "/" + c.Other);
    while (!cells.empty() && cells.back() == " /49/") cells.pop_back();
    std::string joined;
    for (const std::string& c : cells) joined += c + "|";
    lines.push_back(joined);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace warden::test
