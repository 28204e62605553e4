#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "frame/FailureException.h"
#include "frame/SplitUrl.h"

namespace {

struct Split {
  bool ok;
  UrlComponents c;
};

Split Crack(const std::wstring& url) {
  Split s;
  s.ok = SplitUrl(&s.c, url.c_str());
  return s;
}

void ExpectCleared(const UrlComponents& c) {
  EXPECT_EQ(c.port, 0u);
  EXPECT_EQ(c.scheme, URL_SCHEME_UNKNOWN);
  EXPECT_EQ(c.hostNameLength + c.schemeNameLength + c.urlPathLength + c.extraInfoLength +
                c.userNameLength + c.passwordLength,
            0u);
  EXPECT_STREQ(c.hostName, L"");
}

}  // namespace

TEST(SplitUrlTest, WellFormedUrlsSplitIntoTheirParts) {
  struct Case {
    std::wstring url;
    UrlScheme scheme;
    const wchar_t* user;
    const wchar_t* password;
    const wchar_t* host;
    unsigned port;
    const wchar_t* path;
    const wchar_t* extra;
  };
  const Case cases[] = {
      {L"http://example.test", URL_SCHEME_HTTP, L"", L"", L"example.test", 80, L"", L""},
      {L"HTTPS://cdn.example.test:8443/dir/file.bin?v=2&x=1#top", URL_SCHEME_HTTPS, L"", L"",
       L"cdn.example.test", 8443, L"/dir/file.bin", L"?v=2&x=1#top"},
      {L"http://h:81?q=1", URL_SCHEME_HTTP, L"", L"", L"h", 81, L"", L"?q=1"},
      {L"ftp://alice:s3cret@files.example.test/pub/a.txt", URL_SCHEME_FTP, L"alice", L"s3cret",
       L"files.example.test", 21, L"/pub/a.txt", L""},
      {L"http://bob@h.test:8080/", URL_SCHEME_HTTP, L"bob", L"", L"h.test", 8080, L"/", L""},
      {L"http://[::1]:8080/x", URL_SCHEME_HTTP, L"", L"", L"[::1]", 8080, L"/x", L""},
      {L"socks://proxy.test", URL_SCHEME_SOCKS, L"", L"", L"proxy.test", 1080, L"", L""},
      {L"file:///tmp/a?b", URL_SCHEME_FILE, L"", L"", L"", 0, L"/tmp/a?b", L""},
      {L"mailto:someone@example.test", URL_SCHEME_MAILTO, L"someone", L"", L"example.test", 0, L"",
       L""},
      {L"news://server:119/group", URL_SCHEME_NEWS, L"", L"", L"server", 0, L"/group", L""},
      // Unknown schemes of up to 32 letters have no default port.
      {std::wstring(32, L's') + L"://host/p", URL_SCHEME_UNKNOWN, L"", L"", L"host", 0, L"/p", L""},
      {std::wstring(32, L's') + L"://host:99/p", URL_SCHEME_UNKNOWN, L"", L"", L"host", 99, L"/p",
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.url.substr(0, 40));
    auto s = Crack(c.url);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.c.scheme, c.scheme);
    EXPECT_EQ(s.c.schemeNameLength, c.url.find(L':'));
    EXPECT_STREQ(s.c.userName, c.user);
    EXPECT_STREQ(s.c.password, c.password);
    EXPECT_STREQ(s.c.hostName, c.host);
    EXPECT_EQ(s.c.hostNameLength, std::wcslen(c.host));
    EXPECT_EQ(s.c.port, c.port) << "news never has a port";
    EXPECT_STREQ(s.c.urlPath, c.path);
    EXPECT_STREQ(s.c.extraInfo, c.extra);
    EXPECT_EQ(s.c.extraInfoLength, std::wcslen(c.extra));
  }
  EXPECT_STREQ(Crack(L"http://example.test").c.schemeName, L"http");
}

TEST(SplitUrlTest, LimitsAndMalformedUrls) {
  const std::pair<std::wstring, bool> cases[] = {
      {L"http://" + std::wstring(256, L'h') + L"/", true},
      {L"http://" + std::wstring(257, L'h') + L"/", false},
      {L"http://h/" + std::wstring(2047, L'p'), true},
      {L"http://h/" + std::wstring(2048, L'p'), false},
      {L"http://h/?" + std::wstring(2048, L'q'), false},
      {L"http://" + std::wstring(129, L'u') + L"@h/", false},
      {std::wstring(33, L's') + L"://host/p", false},
      {L"", false},
      {L"no-scheme-here", false},
      {L"http://a@b@c/", false},  // a second user name
      {L"http://:pw@h/", false},  // a password without user
      {L"http://[::1/x", false},
      {L"mailto://someone@example.test", false},
  };
  for (const auto& [url, ok] : cases) {
    SCOPED_TRACE(testing::Message() << url.substr(0, 40) << " (" << url.size() << ")");
    const Split s = Crack(url);
    EXPECT_EQ(s.ok, ok);
    if (!ok) ExpectCleared(s.c);
  }
  UrlComponents c;
  EXPECT_THROW(SplitUrl(&c, nullptr), CFailureException) << "a null URL is a programming error";
}
