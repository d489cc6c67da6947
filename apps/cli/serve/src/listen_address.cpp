/*
 * Formats, classifies and parses --listen addresses of the form ADDR:PORT, with IPv6 hosts written
 * in brackets. Parsing checks the host with inet_pton and the port with from_chars, and any
 * mismatch gives the same refusal message.
 */
#include <arpa/inet.h>

#include <charconv>

#include "contracts/quote.hpp"
#include "serve/service.hpp"

namespace zz::serve {

std::string ListenAddress::to_string() const {
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ListenAddress::is_loopback() const {
  if (ipv6) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::expected<ListenAddress, ServeError> parse_listen_address(std::string_view text) {
  const auto refuse = [text] {
    return std::unexpected(ServeError{"--listen must be ADDR:PORT with a numeric IPv4 or [IPv6] address and a port "
                                      "0..65535, got " +
                                      zz::contracts::quoted_form(text)});
  };
  // Splitting at the last colon leaves an IPv6 address's own colons in the host. For example,
  // "[::1]:8080" gives host "::1", IPv6, port 8080.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return refuse();
  ListenAddress address;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  // Unbracketed IPv6, such as "::1:80", stays an IPv4 candidate, so inet_pton rejects it below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    address.ipv6 = true;
  }
  address.host = std::string(host);
  if (address.ipv6) {
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, address.host.c_str(), &parsed) != 1) return refuse();
  } else {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.host.c_str(), &parsed) != 1) return refuse();
  }
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
  // Empty, non-numeric, trailing characters and values out of the port's range, such as "70000",
  // are all refused.
  if (port.empty() || error != std::errc() || end != port.data() + port.size()) return refuse();
  return address;
}

}  // namespace zz::serve
