// The system's proxy settings for one URL (INTERNET_OPEN_TYPE_PRECONFIG). Built on GIO's proxy
// resolver (SystemProxyResolverGio_linux.cpp): GNOME's settings (none, manual, automatic with a
// PAC script), other desktops through libproxy, the environment and the Flatpak portal, asked
// anew for every URL, so that a change of the desktop's settings applies to the next request.
// Without GIO at build time (SystemProxyResolverEnv_linux.cpp), or without a resolver module at
// run time, every answer is "the environment": libcurl then reads http_proxy, https_proxy,
// all_proxy and no_proxy itself.
//
// Threads: Lookup from any thread. GIO's part runs on one thread of the resolver's own,
// started by the first look-up and kept for the life of the process, which iterates a GLib
// main context of its own: the desktop's change notifications arrive there whether or not the
// host runs a GLib loop, and a look-up that fetches and runs a PAC script never blocks the
// thread that asked. `done` runs once per look-up, on that thread (or at once on the calling
// thread when there is nothing to look up), and must not block; a cancelled look-up still ends
// through `done`, with kFailed.
#ifndef ZVNET_PLATFORM_WININET_SYSTEMPROXYRESOLVER_LINUX_H_
#define ZVNET_PLATFORM_WININET_SYSTEMPROXYRESOLVER_LINUX_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CSystemProxyResolver {
 public:
  struct Answer {
    // kProxies: `proxies` holds what to try, in order. kEnvironment: libcurl's own reading of
    // the environment decides. kFailed: the settings could not be read, or named nothing usable.
    enum class Kind { kProxies, kEnvironment, kFailed } kind = Kind::kFailed;
    // libcurl proxy URLs ("http://user:password@host:port", "socks5h://host:port", ...); an
    // empty one means a direct connection.
    std::vector<std::string> proxies;
  };
  using Done = std::function<void(Answer)>;

  // A look-up in flight. Cancel, from any thread, ends it soon, a PAC script being fetched
  // or run included; dropping the ticket does not.
  class CTicket {
   public:
    virtual ~CTicket() = default;
    virtual void Cancel() = 0;
  };

  // Looks up the proxies for `url` (absolute, http or https). Null when there is nothing to
  // cancel (`done` has run already).
  static std::unique_ptr<CTicket> Lookup(const std::string& url, Done done);
};

#endif  // ZVNET_PLATFORM_WININET_SYSTEMPROXYRESOLVER_LINUX_H_
