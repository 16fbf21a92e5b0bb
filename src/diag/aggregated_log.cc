#include "diag/aggregated_log.h"

#include "base/errorf.h"
#include "diag/log.h"

namespace brisdal::diag {

const std::string kOtherSources = "other sources";

AggregatedLog::AggregatedLog(const Options& options)
    : level_(options.Level),
      component_(options.Component),
      event_(options.Event),
      summary_(options.Summary),
      interval_(options.Interval),
      max_keys_(options.MaxKeys) {}

void AggregatedLog::Note(const std::string& key, std::string_view detail, Clock::time_point now) {
  std::optional<std::string> summary;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(key);
    if (it == windows_.end() && windows_.size() >= max_keys_) it = windows_.find(kOtherSources);
    if (it != windows_.end()) summary = endIfOverLocked(it, now);
    if (it == windows_.end()) {
      windows_.emplace(windows_.size() >= max_keys_ ? kOtherSources : key, Window{.started = now, .counted = 0});
      first = true;
    } else {
      ++it->second.counted;
    }
  }
  if (summary) write(*summary);
  if (first) write(detail);
}

void AggregatedLog::Flush(Clock::time_point now) {
  std::vector<std::string> summaries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = windows_.begin(); it != windows_.end();) {
      auto current = it++;  // ending a quiet window erases it
      if (std::optional<std::string> summary = endIfOverLocked(current, now)) summaries.push_back(std::move(*summary));
    }
  }
  for (const std::string& summary : summaries) write(summary);
}

std::optional<AggregatedLog::Clock::time_point> AggregatedLog::NextFlush() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Clock::time_point> next;
  for (const auto& [key, window] : windows_) {
    if (!next || window.started + interval_ < *next) next = window.started + interval_;
  }
  return next;
}

std::optional<std::string> AggregatedLog::endIfOverLocked(std::map<std::string, Window>::iterator& it,
                                                          Clock::time_point now) {
  Window& window = it->second;
  if (now < window.started + interval_) return std::nullopt;
  if (window.counted == 0) {
    windows_.erase(it);
    it = windows_.end();
    return std::nullopt;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - window.started).count();
  std::string summary = Sprintf(summary_, GroupThousands(window.counted), it->first, seconds);
  window = Window{.started = now, .counted = 0};
  return summary;
}

void AggregatedLog::write(std::string_view message) const { Default()->Log(level_, component_, event_, message); }

std::string GroupThousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

}  // namespace brisdal::diag
