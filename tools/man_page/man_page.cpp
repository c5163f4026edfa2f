// man_page TEMPLATE OUTPUT: copies the manual page's template, replacing its marker line
// with one subsection per screen of the help boxes' key tables, in roff.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "console/help_keys.h"

namespace {

constexpr char Marker[] = ".\\\" keys of every screen";

// Text as roff shows it literally: backslashes escaped, no line taken for a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string KeysSection() {
  std::string text;
  for (const warden::THelpTable& table : warden::HelpTables()) {
    std::string heading = table.ReadmeIntro;
    if (!heading.empty() && heading.back() == ':') heading.pop_back();
    text += ".SS " + Roff(heading) + "\n";
    bool first = true;
    for (const warden::THelpKey& key : table.Keys) {
      text += first ? ".TP 18\n" : ".TP\n";
      first = false;
      text += ".B " + Roff(key.Keys) + "\n" + Roff(key.Action) + "\n";
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: man_page TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "man_page: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream page;
  bool replaced = false;
  for (std::string line; std::getline(in, line);) {
    if (line == Marker) {
      page << KeysSection();
      replaced = true;
    } else {
      page << line << "\n";
    }
  }
  if (!replaced) {
    std::cerr << "man_page: no marker line in " << argv[1] << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << page.str();
  out.close();
  if (!out) {
    std::cerr << "man_page: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
