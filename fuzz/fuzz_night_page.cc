// Fuzzes the page of a night: report texts of any bytes, split into reports
// at each record separator (0x1E), made into a page. Whatever the reports
// hold, every tag of the page is one the page writes itself, no control
// character but line feed and tab stands in it, and it is valid UTF-8.
#include <string>
#include <string_view>

#include "fleet/output/night_page.h"
#include "fleet/output/night_reports.h"
#include "fleet/words/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using ravlon::fuzz::check;

// The elements the page is made of.
constexpr std::string_view kTags[] = {
    "!DOCTYPE", "html",    "head", "meta", "title", "style", "body", "h1",   "h2",
    "p",        "section", "ul",   "li",   "table", "tr",    "th",   "td",   "span",
    "details",  "summary", "pre",  "b",    "svg",   "rect",  "line", "text",
};

// Returns true when the tag that starts at `at` (after its '<') is one of the
// page's own.
bool isOwnTag(std::string_view page, std::size_t at) {
  if (at < page.size() && page[at] == '/') ++at;
  for (const std::string_view tag : kTags) {
    if (page.substr(at, tag.size()) != tag) continue;
    const char next = at + tag.size() < page.size() ? page[at + tag.size()] : '\0';
    if (next == ' ' || next == '>' || next == '/') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ravlon::fuzz::InputReader input(data, size);
  ravlon::fleet::NightReports reports;
  const bool withMetrics = input.byte() % 2 == 1;
  ravlon::fleet::LastSuccesses successes;
  if (withMetrics) successes = ravlon::fleet::readLastSuccesses(input.until('\x1E'));
  for (int i = 0; !input.atEnd() && i < 4; ++i) {
    reports.read("report-" + std::to_string(i), input.until('\x1E'));
  }
  const std::string page =
      ravlon::fleet::nightPage(reports, withMetrics ? &successes : nullptr, int64_t{1799020800000});
  check(ravlon::fleet::isUtf8(page), "the page is no UTF-8");
  for (std::size_t at = 0; at < page.size(); ++at) {
    const auto c = static_cast<unsigned char>(page[at]);
    check(c >= 0x20 || c == '\n' || c == '\t', "a control character on the page");
    if (c == '<') check(isOwnTag(page, at + 1), "a tag that the page does not write");
  }
  return 0;
}
