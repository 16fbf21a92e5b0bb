// Event: one entry of the event log, and its one-line text form.
//
// Components are capitalised subsystem tags ("SESSION", "IPC"); event names are short
// ("request", "file_ready"); the message is free text, often key=value pairs (Fields).
// The JSON keys are those of the control channel's log records.
//
// Thread-safety: a plain value.
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"

namespace brisdal::diag {

// A level is one of these three texts.
using Level = std::string;
inline constexpr std::string_view kLevelInfo = "INFO";
inline constexpr std::string_view kLevelWarn = "WARN";
inline constexpr std::string_view kLevelError = "ERROR";

struct Event {
  brisdal::Time Time;  // when it was logged; zero until the ring stamps it
  diag::Level Level;
  std::string Component;
  std::string Event;
  std::string Message;

  // One log-file line without its line end:
  //   "2025-03-07 14:05:09.042 INFO  SESSION      Connect requested location=de-fra"
  // The local timestamp, the level padded to 5 characters, the component padded to 12
  // (an empty one shown as "-"), the event name (empty: "-") and, unless it is empty
  // after trimming white space, the trimmed message. Longer fields are not cut.
  std::string Format() const;

  template <class V>
  void JsonFields(V& v) {
    v("time", Time);
    v("level", Level);
    v("component", Component);
    v("event", Event);
    v("message", Message);
  }
};

}  // namespace brisdal::diag
