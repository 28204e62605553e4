#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "frame/FailureException.h"
#include "frame/SplitUrl.h"

namespace {

// The parts as "scheme|name|user:password@host:port|path|extra", or "refused" when the URL is
// refused and every part cleared. Each length must match its text.
std::wstring Split(const std::wstring& url) {
  UrlComponents c;
  const bool ok = SplitUrl(&c, url.c_str());
  const std::pair<uint32_t, const wchar_t*> parts[] = {
      {c.schemeNameLength, c.schemeName}, {c.hostNameLength, c.hostName},
      {c.userNameLength, c.userName},     {c.passwordLength, c.password},
      {c.urlPathLength, c.urlPath},       {c.extraInfoLength, c.extraInfo}};
  for (const auto& [length, text] : parts) EXPECT_EQ(length, std::wcslen(text)) << text;
  const std::wstring split = std::to_wstring(c.scheme) + L"|" + c.schemeName + L"|" + c.userName +
                             L":" + c.password + L"@" + c.hostName + L":" +
                             std::to_wstring(c.port) + L"|" + c.urlPath + L"|" + c.extraInfo;
  if (ok) return split;
  return split == L"-1||:@:0||" ? L"refused" : L"refused, but left " + split;
}

}  // namespace

TEST(SplitUrlTest, UrlsSplitIntoTheirPartsWithinTheLimits) {
  const std::wstring s32(32, L's');
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"http://example.test", L"2|http|:@example.test:80||"},
      {L"HTTPS://cdn.example.test:8443/dir/file.bin?v=2&x=1#top",
       L"3|HTTPS|:@cdn.example.test:8443|/dir/file.bin|?v=2&x=1#top"},
      {L"http://h:81?q=1", L"2|http|:@h:81||?q=1"},
      {L"ftp://alice:s3cret@files.example.test/pub/a.txt",
       L"0|ftp|alice:s3cret@files.example.test:21|/pub/a.txt|"},
      {L"http://bob@h.test:8080/", L"2|http|bob:@h.test:8080|/|"},
      {L"http://[::1]:8080/x", L"2|http|:@[::1]:8080|/x|"},
      {L"socks://proxy.test", L"7|socks|:@proxy.test:1080||"},
      {L"file:///tmp/a?b", L"4|file|:@:0|/tmp/a?b|"},
      {L"mailto:someone@example.test", L"6|mailto|someone:@example.test:0||"},
      {L"news://server:119/group", L"5|news|:@server:0|/group|"},  // news never has a port
      // Unknown schemes of up to 32 letters have no default port.
      {s32 + L"://host/p", L"-1|" + s32 + L"|:@host:0|/p|"},
      {s32 + L"://host:99/p", L"-1|" + s32 + L"|:@host:99|/p|"},
      {L"http://" + std::wstring(256, L'h') + L"/",
       L"2|http|:@" + std::wstring(256, L'h') + L":80|/|"},
      {L"http://h/" + std::wstring(2047, L'p'),
       L"2|http|:@h:80|/" + std::wstring(2047, L'p') + L"|"},
      {L"http://" + std::wstring(257, L'h') + L"/", L"refused"},
      {L"http://h/" + std::wstring(2048, L'p'), L"refused"},
      {L"http://h/?" + std::wstring(2048, L'q'), L"refused"},
      {L"http://" + std::wstring(129, L'u') + L"@h/", L"refused"},
      {std::wstring(33, L's') + L"://host/p", L"refused"},
      {L"", L"refused"},
      {L"no-scheme-here", L"refused"},
      {L"http://a@b@c/", L"refused"},  // a second user name
      {L"http://:pw@h/", L"refused"},  // a password without user
      {L"http://[::1/x", L"refused"},
      {L"mailto://someone@example.test", L"refused"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(Split(url), expected) << url.substr(0, 40) << " (" << url.size() << ")";
  }
  UrlComponents c;
  EXPECT_THROW(SplitUrl(&c, nullptr), CFailureException) << "a null URL is a programming error";
}

// What leaves the process shows a URL without its credentials, however they are written, and
// with every other part as written.
TEST(SplitUrlTest, UrlWithoutUserInfoKeepsAllButTheCredentials) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"http://bob:s3cret@h.test:8080/a?b=c@d", L"http://h.test:8080/a?b=c@d"},
      {L"http://bob@h.test/", L"http://h.test/"},
      {L"http:bob:s3cret@h.test/x", L"http:h.test/x"},
      {L"http://[u:s3cret]@h.test/", L"http://h.test/"},
      {L"http://[a/b]u:s3cret@h.test/", L"http://h.test/"},
      {L"http://u:s3c@ret@h.test/", L"http://h.test/"},
      {L"http://[::1]:8080/x@y", L"http://[::1]:8080/x@y"},
      {L"file:///tmp/a@b", L"file:///tmp/a@b"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(UrlWithoutUserInfo(url), expected) << url;
  }
}
