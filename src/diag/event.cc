/*
 * Renders an event as one text entry, padding level and component so that later columns line up.
 */
#include "diag/event.h"

#include "base/errorf.h"
#include "base/strings.h"
#include "base/time_local.h"

namespace brisdal::diag {

std::string Event::Format() const {
  const std::string stamp = LocalTimestamp(Time);
  const std::string_view component = Component.empty() ? "-" : std::string_view(Component);
  const std::string_view event = Event.empty() ? "-" : std::string_view(Event);
  const std::string_view message = TrimSpace(Message);
  // A separate format, so that an entry without a message does not end in a blank.
  if (message.empty()) return Sprintf("%s %-5s %-12s %s", stamp, Level, component, event);
  return Sprintf("%s %-5s %-12s %s %s", stamp, Level, component, event, message);
}

}  // namespace brisdal::diag
