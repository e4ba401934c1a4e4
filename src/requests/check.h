// CHECK: is the other computer a peer of this protocol. Answered without asking anybody: it
// reveals nothing but that this is a Windows peer of protocol version 1.
#pragma once
#include "requests/request_kind.h"
#include "words/words.h"

namespace kv {

namespace check_request_detail {

inline std::string answer(RequestDesks, const RequestStillCurrent&) {
  return std::string(words::windows_peer) + " " + std::string(words::peer_version);
}

inline std::optional<std::string> judge(std::string_view, std::span<const std::string_view> w) {
  if (w.size() != 2 || w[1] != words::peer_version) return std::nullopt;
  if (w[0] == words::windows_peer) return "READY Windows 1.0";
  if (w[0] == words::mac_peer) return "READY macOS 1.0";
  return std::nullopt;
}

}  // namespace check_request_detail

inline constexpr RequestKind check_request{
    .word = words::check,
    .journal_kind = "verifica del collegamento",
    .asks_person = false,
    .answer = check_request_detail::answer,
    .judge = check_request_detail::judge,
};

}  // namespace kv
