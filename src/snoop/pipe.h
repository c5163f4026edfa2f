#pragma once
// The monitor's end of a node's snoop pipe: opens the node's FIFO by node number, waiting
// a bounded time for the node to create it, tells whether bytes are waiting and reads
// them. The monitor never writes into the pipe, creates it or removes it.
#include <cstdint>
#include <string>

#include "snoop/pipe_unix.h"
#include "support/clock.h"

namespace warden {

inline constexpr const char* DefaultPipePrefix = "/tmp/tarpon_";

class TPipe : public TPipeUnix {
 public:
  // A closed pipe for node `number`; its name is the prefix followed by the number.
  explicit TPipe(uint16_t number, std::string prefix = DefaultPipePrefix);
  ~TPipe() override;

  // Tries to open the pipe until it succeeds or `timeout` hundredths of a second pass.
  [[nodiscard]] bool Connect(int32_t timeout);
  // What Connect measures its time-out by.
  ClockSource Clock = SystemClock;
  // True when a read would return at once.
  bool HasData() const { return WaitForData(0); }
  // Like HasData, waiting up to ms milliseconds for data.
  bool WaitForData(int ms) const;
  // One read of at most max bytes: 0 when not connected or nothing came; a negative count
  // is an error and closes the pipe.
  int32_t ReadSome(uint8_t* buffer, int32_t max);
  void Close();

  std::string PipeName() const;

  uint16_t PipeNumber = 0;
  bool Connected = false;
  bool Client = false;

 private:
  std::string Prefix;
};

}  // namespace warden
