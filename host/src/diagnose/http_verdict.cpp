/*
 * Decides from an answer's status, content type, redirect target and first bytes whether the party
 * probed is the one that answered. judge_http_answer goes through the cases in a fixed order,
 * proxy login, redirect, web page and then what the caller expects, and the first that fits gives
 * the outcome, the cause and a sentence for the user. The helpers before it normalise the media
 * type and read a page's title.
 */
#include "diagnose/http_verdict.h"

#include "core/http_status.h"
#include "core/strings.h"

namespace hub::diagnose {
namespace {

// Changes ASCII letters alone and byte for byte, so a position found in the result also fits the
// original; page_title relies on that.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

// "Text/HTML; charset=utf-8" becomes "text/html"; an empty or blank type gives an empty string.
std::string media_type(std::string_view content_type) {
  auto type = lower(content_type.substr(0, content_type.find(';')));
  auto first = type.find_first_not_of(" \t");
  auto last = type.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
}

bool looks_like_html(std::string_view media, std::string_view body) {
  if (media == "text/html" || media == "application/xhtml+xml") return true;
  auto start = lower(body.substr(0, 64));
  auto text = std::string_view(start);
  // A text of blanks alone gives npos here, which the min turns into removing everything.
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  return text.starts_with("<!doctype html") || text.starts_with("<html");
}

// The page's <title>, printable ASCII only and short: it is shown, and it came from outside.
std::string page_title(std::string_view body) {
  auto text = lower(body);
  auto open = text.find("<title");
  if (open == std::string::npos) return {};
  auto start = text.find('>', open);
  // If no '>' follows, start is npos and this search finds nothing either, so the test below
  // covers both.
  auto end = text.find("</title", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::string title;
  for (char c : body.substr(start + 1, end - start - 1)) {
    if (title.size() >= 80) break;
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c >= 0x20 && c < 0x7f && !(c == ' ' && (title.empty() || title.back() == ' '))) {
      title += c;
    }
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

std::string status_text(int status) {
  return concat(status, " ", reason_phrase(status));
}

}  // namespace

HttpVerdict judge_http_answer(const HttpAnswer& answer, std::string_view probed_url,
                              Expect expect) {
  auto media = media_type(answer.content_type);
  auto shown_type = media.empty() ? std::string("no content type") : media;
  if (answer.status == 407) {
    return {Outcome::Failed, Cause::ProxyAuthRequired,
            "The proxy answered 407 Proxy Authentication Required."};
  }
  if (answer.status >= 300 && answer.status < 400 && answer.location) {
    auto probed = parse_address(probed_url);
    auto target = parse_address(*answer.location);
    // A relative location stays with the service.
    if (target && probed && target->origin() != probed->origin()) {
      return {Outcome::Failed, Cause::SomethingElseAnswers,
              concat("The answer (", status_text(answer.status), ") sends the Hub to ",
                     target->origin(), " instead of the service.")};
    }
    return {
        Outcome::Passed, Cause::ServiceAnswers,
        concat("The service answered ", status_text(answer.status), ", a redirect within itself.")};
  }
  // Comes before the rules for each expectation, so that a portal's page with status 200 fails for
  // a download host too.
  if (looks_like_html(media, answer.body_start)) {
    auto title = page_title(answer.body_start);
    return {Outcome::Failed, Cause::SomethingElseAnswers,
            concat("A web page answered (", status_text(answer.status),
                   title.empty() ? std::string() : concat(", titled \"", title, "\""),
                   ") instead of the service.")};
  }
  bool json = media == "application/json" || media.ends_with("+json");
  if (expect == Expect::JsonService) {
    // A 404 with JSON passes, since the service itself spoke; a 503 with JSON becomes
    // ServiceFailing below, and a 200 with text/plain is something else. A 204 has no body, so its
    // type is not asked for.
    if (answer.status == 204 || (json && answer.status < 500)) {
      return {Outcome::Passed, Cause::ServiceAnswers,
              concat("The service answered ", status_text(answer.status),
                     answer.status == 204 ? "." : " with JSON.")};
    }
    if (json) {
      return {Outcome::Failed, Cause::ServiceFailing,
              concat("The service answered ", status_text(answer.status), ".")};
    }
    return {Outcome::Failed, Cause::SomethingElseAnswers,
            concat("The answer (", status_text(answer.status), ", ", shown_type,
                   ") is not the service's JSON.")};
  }
  // The status no longer matters here: a 403 for a download host's root still shows that the host
  // answers.
  return {Outcome::Passed, Cause::ServiceAnswers,
          concat("The server answered ", status_text(answer.status), " (", shown_type, ").")};
}

}  // namespace hub::diagnose
