#pragma once
// The state that lives for the whole run: the console and keyboard, the BBS's configuration
// record, the settings, the node table and the node files. main() builds one and hands it
// to every screen; nothing reaches it any other way.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/node_files.h"
#include "app/node_table.h"
#include "app/settings.h"
#include "bbs/records.h"
#include "console/console_scrollback.h"
#include "console/input.h"

namespace warden {

struct TAppState {
  std::unique_ptr<TConsoleScrollback> Console;
  std::unique_ptr<TInput> Keyboard;
  // Read once at start-up and never written afterwards.
  ::warden::BbsConfig BbsConfig;
  // Owner of the tarpon.dat read: the BBS's account, whose snoop pipes are trusted.
  uid_t BbsOwner = static_cast<uid_t>(-1);
  ::warden::Settings Settings;
  // The directory tarpon.dat was read from ("" for the working directory, else ending in
  // "/"): Warden's callers log lies there.
  std::string BbsDir;
  TNodeTable NodeTable;
  // Session of the node whose snoop ended last.
  int32_t LastSnooped = 0;
  // Status and message files of the BBS named by BbsConfig; holds StatusBuffer and
  // MessageBuffer.
  TNodeFiles NodeFiles;
};

}  // namespace warden
