// The system's socket address for an IP address and port, and the IP address
// in one, shared by the POSIX and Winsock forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/IpAddress.h"
#include "platform/SocketApi.h"

namespace quillfern::net {

// Fills `storage` and returns the length of the address in it. `scope` is the
// interface index of a link-local IPv6 address (sin6_scope_id), 0 for none.
inline std::size_t fillAddress(const IpAddress& address, std::uint16_t port, sockaddr_storage& storage,
                               std::uint32_t scope = 0) {
  std::memset(&storage, 0, sizeof storage);
  if (address.isV4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, address.bytes.data(), 4);
    std::memcpy(&storage, &in, sizeof in);
    return sizeof in;
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
  in6.sin6_scope_id = scope;
  std::memcpy(&storage, &in6, sizeof in6);
  return sizeof in6;
}

// The IP address of a socket address of `length` bytes; none for another
// family or a length too short. A zone (sin6_scope_id) is not part of it:
// readScope() gives that.
inline std::optional<IpAddress> readAddress(const sockaddr* address, std::size_t length) {
  if (address == nullptr) return std::nullopt;
  IpAddress ip;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    ip.family = IpAddress::Family::v4;
    std::memcpy(ip.bytes.data(), &in.sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    ip.family = IpAddress::Family::v6;
    std::memcpy(ip.bytes.data(), &in6.sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// The interface index (sin6_scope_id) of an IPv6 socket address; 0 for none,
// another family or a length too short.
inline std::uint32_t readScope(const sockaddr* address, std::size_t length) {
  if (address == nullptr || address->sa_family != AF_INET6 || length < sizeof(sockaddr_in6)) return 0;
  sockaddr_in6 in6{};
  std::memcpy(&in6, address, sizeof in6);
  return static_cast<std::uint32_t>(in6.sin6_scope_id);
}

// The port of an IPv4 or IPv6 socket address; 0 for another family or a
// length too short.
inline std::uint16_t readPort(const sockaddr* address, std::size_t length) {
  if (address == nullptr) return 0;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return ntohs(in.sin_port);
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    return ntohs(in6.sin6_port);
  }
  return 0;
}

}  // namespace quillfern::net
