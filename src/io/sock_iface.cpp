// The platform queries: the addresses of the machine's interfaces and the first hardware address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/sock.h"

namespace {

// Two independent queries about the machine's interfaces. The address list walks what getifaddrs
// returns, skips loopback interfaces, passes IPv4 and IPv6 addresses through their own filter and
// gathers the survivors in a string that is copied into one malloc block for the caller. The
// hardware address query asks the kernel through ioctl calls on a short-lived datagram socket and
// stops at the first interface that qualifies.
bool takeIPv4(const sockaddr_in *a, uint32_t includeAll)
{
    const uint32_t addr = ntohl(a->sin_addr.s_addr);
    return includeAll || (addr >> 16) != 0xA9FEu;  // 169.254.0.0/16
}

// Link-local addresses depend on includeAll, but IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible
// (::a.b.c.d) forms are refused either way. The low >= 2 test keeps :: and ::1 from counting as
// compatible: ::1 gives low = 1 and passes.
bool takeIPv6(const sockaddr_in6 *a, uint32_t includeAll)
{
    const uint8_t *b = a->sin6_addr.s6_addr;
    if (!includeAll && b[0] == 0xFE && (b[1] & 0xC0) == 0x80)  // fe80::/10
        return false;
    static const uint8_t zero[8] = {};
    if (std::memcmp(b, zero, 8) == 0) {
        const bool mapped = b[8] == 0 && b[9] == 0 && b[10] == 0xFF && b[11] == 0xFF;
        const uint32_t low = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
        const bool compatible = b[8] == 0 && b[9] == 0 && b[10] == 0 && b[11] == 0 && low >= 2;
        if (mapped || compatible)
            return false;
    }
    return true;
}

}  // namespace

char *sock_GetInterfaceList(uint32_t includeAll)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return nullptr;
    std::string out;
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto *a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
            if (!takeIPv4(a, includeAll) || !inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
                continue;
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto *a = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
            if (!takeIPv6(a, includeAll) || !inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
                continue;
        } else {
            continue;
        }
        out.append(i->ifa_name).push_back('\0');
        out.append(text).push_back('\0');
    }
    freeifaddrs(list);
    out.push_back('\0');
    char *block = static_cast<char *>(std::malloc(out.size()));
    if (block)
        std::memcpy(block, out.data(), out.size());
    return block;
}

void sock_GetMACAddress(char *out)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    ifreq entries[32];
    ifconf conf{};
    conf.ifc_len = sizeof entries;
    conf.ifc_req = entries;
    if (ioctl(s, SIOCGIFCONF, &conf) == 0) {
        const int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
        for (int n = 0; n < count; n++) {
            // The request's flags and hardware address share a union, so the flags are tested
            // before the second ioctl overwrites them; the name lies outside it and serves both
            // calls.
            ifreq req{};
            std::memcpy(req.ifr_name, entries[n].ifr_name, IFNAMSIZ);
            if (ioctl(s, SIOCGIFFLAGS, &req) != 0 || (req.ifr_flags & IFF_LOOPBACK))
                continue;
            if (ioctl(s, SIOCGIFHWADDR, &req) != 0)
                continue;
            const auto *h = reinterpret_cast<const uint8_t *>(req.ifr_hwaddr.sa_data);
            std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", h[0], h[1], h[2], h[3], h[4], h[5]);
            break;
        }
    }
    close(s);
}
