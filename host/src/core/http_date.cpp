/*
 * Parses an HTTP date by trying three fixed layouts in turn. Each layout function walks its own
 * Reader over the text from the start, so a failed attempt leaves nothing behind for the next. The
 * steps run without checking one another, since the Reader remembers a mismatch until the layout
 * asks done() at its end. Only then do the numbers go to at(), which checks their ranges and
 * builds the time.
 */
#include "core/http_date.h"

#include <array>

namespace hub {
namespace {

using namespace std::chrono;

// Reads the text piece by piece; any mismatch leaves it failed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // A mismatch consumes nothing and clears ok_, which no method sets again, so callers may ignore
  // the result and ask once at the end.
  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return ok_ = false;
    text_.remove_prefix(expected.size());
    return true;
  }
  // Exactly `digits` decimal digits.
  int number(std::size_t digits) {
    // The size check comes first so that the loop never reads past the end. The 0 returned on
    // failure is only a filler; ok_ tells it from a real zero.
    if (text_.size() < digits) return ok_ = false, 0;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (text_[i] < '0' || text_[i] > '9') return ok_ = false, 0;
      value = value * 10 + (text_[i] - '0');
    }
    text_.remove_prefix(digits);
    return value;
  }
  int month() {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (text_.starts_with(kMonths[i])) {
        text_.remove_prefix(3);
        return static_cast<int>(i) + 1;
      }
    }
    return ok_ = false, 0;
  }
  bool day_name(bool long_form) {
    static constexpr std::array<std::string_view, 7> kDays = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    // Which day matched is not passed on, so the weekday is never compared with the date.
    for (auto day : kDays) {
      auto name = long_form ? day : day.substr(0, 3);
      if (text_.starts_with(name)) {
        text_.remove_prefix(name.size());
        return true;
      }
    }
    return ok_ = false;
  }
  bool peek(char c) const { return !text_.empty() && text_.front() == c; }
  bool ok() const { return ok_; }
  bool done() const { return ok_ && text_.empty(); }

 private:
  std::string_view text_;
  bool ok_ = true;
};

std::optional<sys_seconds> at(int year, int month, int day, int hour, int minute, int second) {
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() refuses days such as 30 February. Second 60 is let through for leap seconds and
  // carries over in the sum: 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

// hh:mm:ss
bool time_of_day(Reader& in, int& hour, int& minute, int& second) {
  hour = in.number(2);
  in.literal(":");
  minute = in.number(2);
  in.literal(":");
  second = in.number(2);
  return in.ok();
}

std::optional<sys_seconds> imf_fixdate(std::string_view text) {
  Reader in(text);
  int hour = 0, minute = 0, second = 0;
  in.day_name(false);
  in.literal(", ");
  int day = in.number(2);
  in.literal(" ");
  int month = in.month();
  in.literal(" ");
  int year = in.number(4);
  in.literal(" ");
  time_of_day(in, hour, minute, second);
  in.literal(" GMT");
  // done() also demands that the text is used up, so anything after GMT refuses the date.
  if (!in.done()) return std::nullopt;
  return at(year, month, day, hour, minute, second);
}

std::optional<sys_seconds> rfc850_date(std::string_view text) {
  Reader in(text);
  int hour = 0, minute = 0, second = 0;
  in.day_name(true);
  in.literal(", ");
  int day = in.number(2);
  in.literal("-");
  int month = in.month();
  in.literal("-");
  int year = in.number(2);
  in.literal(" ");
  time_of_day(in, hour, minute, second);
  in.literal(" GMT");
  if (!in.done()) return std::nullopt;
  // A two-digit year more than 50 years ahead is taken as the last century's.
  int this_year = static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
  // In 2025, year 94 first becomes 2094, which is past 2075, and so ends as 1994; year 30 stays
  // 2030.
  int full = this_year / 100 * 100 + year;
  if (full > this_year + 50) full -= 100;
  return at(full, month, day, hour, minute, second);
}

std::optional<sys_seconds> asctime_date(std::string_view text) {
  Reader in(text);
  int hour = 0, minute = 0, second = 0;
  in.day_name(false);
  in.literal(" ");
  int month = in.month();
  in.literal(" ");
  // A day below 10 is one digit after a second space.
  int day = in.peek(' ') ? (in.literal(" "), in.number(1)) : in.number(2);
  in.literal(" ");
  time_of_day(in, hour, minute, second);
  in.literal(" ");
  int year = in.number(4);
  if (!in.done()) return std::nullopt;
  return at(year, month, day, hour, minute, second);
}

}  // namespace

// No text fits two layouts: after the three-letter day the first needs a comma, the second the
// rest of the day's name and the third a space.
std::optional<sys_seconds> parse_http_date(std::string_view text) {
  if (auto date = imf_fixdate(text)) return date;
  if (auto date = rfc850_date(text)) return date;
  return asctime_date(text);
}

}  // namespace hub
