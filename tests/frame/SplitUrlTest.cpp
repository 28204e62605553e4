#include <gtest/gtest.h>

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

TEST(SplitUrlTest, HostOnlyHttpUrl) {
  auto s = Crack(L"http://example.test");
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.c.scheme, URL_SCHEME_HTTP);
  EXPECT_STREQ(s.c.schemeName, L"http");
  EXPECT_STREQ(s.c.hostName, L"example.test");
  EXPECT_EQ(s.c.hostNameLength, 12u);
  EXPECT_STREQ(s.c.urlPath, L"");
  EXPECT_EQ(s.c.port, 80u);
}

TEST(SplitUrlTest, HttpsWithPortPathAndQuery) {
  auto s = Crack(L"HTTPS://cdn.example.test:8443/dir/file.bin?v=2&x=1#top");
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.c.scheme, URL_SCHEME_HTTPS);
  EXPECT_STREQ(s.c.hostName, L"cdn.example.test");
  EXPECT_EQ(s.c.port, 8443u);
  EXPECT_STREQ(s.c.urlPath, L"/dir/file.bin");
  EXPECT_STREQ(s.c.extraInfo, L"?v=2&x=1#top");
  EXPECT_EQ(s.c.extraInfoLength, 12u);
}

TEST(SplitUrlTest, QueryRightAfterPortStaysExtraInformation) {
  auto s = Crack(L"http://h:81?q=1");
  ASSERT_TRUE(s.ok);
  EXPECT_STREQ(s.c.hostName, L"h");
  EXPECT_EQ(s.c.port, 81u);
  EXPECT_STREQ(s.c.extraInfo, L"?q=1");
}

TEST(SplitUrlTest, UserPasswordAndHost) {
  auto s = Crack(L"ftp://alice:s3cret@files.example.test/pub/a.txt");
  ASSERT_TRUE(s.ok);
  EXPECT_STREQ(s.c.userName, L"alice");
  EXPECT_STREQ(s.c.password, L"s3cret");
  EXPECT_STREQ(s.c.hostName, L"files.example.test");
  EXPECT_STREQ(s.c.urlPath, L"/pub/a.txt");
  EXPECT_EQ(s.c.port, 21u);

  auto withPort = Crack(L"http://bob@h.test:8080/");
  ASSERT_TRUE(withPort.ok);
  EXPECT_STREQ(withPort.c.userName, L"bob");
  EXPECT_STREQ(withPort.c.hostName, L"h.test");
  EXPECT_EQ(withPort.c.port, 8080u);
}

TEST(SplitUrlTest, BracketedIpv6Host) {
  auto s = Crack(L"http://[::1]:8080/x");
  ASSERT_TRUE(s.ok);
  EXPECT_STREQ(s.c.hostName, L"[::1]");
  EXPECT_EQ(s.c.port, 8080u);
  EXPECT_STREQ(s.c.urlPath, L"/x");
  EXPECT_FALSE(Crack(L"http://[::1/x").ok);
}

TEST(SplitUrlTest, ComponentLimits) {
  EXPECT_TRUE(Crack(L"http://" + std::wstring(256, L'h') + L"/").ok);
  auto longHost = Crack(L"http://" + std::wstring(257, L'h') + L"/");
  EXPECT_FALSE(longHost.ok);
  ExpectCleared(longHost.c);
  EXPECT_TRUE(Crack(L"http://h/" + std::wstring(2047, L'p')).ok);
  EXPECT_FALSE(Crack(L"http://h/" + std::wstring(2048, L'p')).ok);
  EXPECT_FALSE(Crack(L"http://h/?" + std::wstring(2048, L'q')).ok);
  EXPECT_FALSE(Crack(L"http://" + std::wstring(129, L'u') + L"@h/").ok);
}

TEST(SplitUrlTest, UnknownSchemes) {
  auto ok = Crack(std::wstring(32, L's') + L"://host/p");
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.c.scheme, URL_SCHEME_UNKNOWN);
  EXPECT_EQ(ok.c.port, 0u);
  EXPECT_EQ(ok.c.schemeNameLength, 32u);
  auto withPort = Crack(std::wstring(32, L's') + L"://host:99/p");
  ASSERT_TRUE(withPort.ok);
  EXPECT_EQ(withPort.c.port, 99u);
  EXPECT_FALSE(Crack(std::wstring(33, L's') + L"://host/p").ok);
}

TEST(SplitUrlTest, SchemeSpecificRules) {
  auto socks = Crack(L"socks://proxy.test");
  ASSERT_TRUE(socks.ok);
  EXPECT_EQ(socks.c.port, 1080u);
  auto file = Crack(L"file:///tmp/a?b");
  ASSERT_TRUE(file.ok);
  EXPECT_STREQ(file.c.urlPath, L"/tmp/a?b");
  EXPECT_EQ(file.c.port, 0u);
  auto mail = Crack(L"mailto:someone@example.test");
  ASSERT_TRUE(mail.ok);
  EXPECT_STREQ(mail.c.userName, L"someone");
  EXPECT_STREQ(mail.c.hostName, L"example.test");
  EXPECT_EQ(mail.c.port, 0u);
  EXPECT_FALSE(Crack(L"mailto://someone@example.test").ok);
  auto news = Crack(L"news://server:119/group");
  ASSERT_TRUE(news.ok);
  EXPECT_EQ(news.c.port, 0u) << "news never has a port";
}

TEST(SplitUrlTest, MalformedUrlsFail) {
  EXPECT_FALSE(Crack(L"").ok);
  EXPECT_FALSE(Crack(L"no-scheme-here").ok);
  EXPECT_FALSE(Crack(L"http://a@b@c/").ok) << "second user name";
  EXPECT_FALSE(Crack(L"http://:pw@h/").ok) << "password without user";
}

TEST(SplitUrlTest, NullUrlIsAProgrammingError) {
  UrlComponents c;
  try {
    SplitUrl(&c, nullptr);
    FAIL() << "no exception";
  } catch (const CFailureException& e) {
    EXPECT_EQ(e.Code(), E_FAIL);
  }
}
