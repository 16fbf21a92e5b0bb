/*
 * Implements errors as shared value objects. Error::New and WrapError both end in MakeError, which
 * allocates a new TextError each time, so two errors with equal texts still differ for Is.
 */
#include "base/error.h"

namespace brisdal {
namespace {

class TextError final : public ErrorValue {
 public:
  TextError(std::string text, std::vector<Error> causes)
      : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string Text() const override { return text_; }
  std::vector<Error> Causes() const override { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

}  // namespace

std::vector<Error> ErrorValue::Causes() const { return {}; }

Error Error::New(std::string text) { return WrapError(std::move(text), {}); }

std::string Error::Text() const { return value_ ? value_->Text() : std::string(); }

std::vector<Error> Error::Causes() const {
  return value_ ? value_->Causes() : std::vector<Error>{};
}

Error WrapError(std::string text, std::vector<Error> causes) {
  return MakeError<TextError>(std::move(text), std::move(causes));
}

bool Is(const Error& err, const Error& target) {
  // This comes before the empty check so that two empty errors match; past it, an empty err has no
  // causes to search.
  if (err == target) return true;
  if (!err) return false;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

}  // namespace brisdal
