// Writes the seed corpus of fuzz_handshake into the directory given: valid first and second
// messages for the fixture's keys, with the usual payload, an empty one and a long one.
//   gen_handshake_corpus fuzz/corpus/handshake
#include <cstdio>
#include <string>
#include <vector>

#include "../handshake_fixture.h"

namespace {

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::uint8_t> msg1, msg2, payload;

  // Message 2 seeds must answer the message 1 the fuzz target's initiator writes (payload "KV1").
  auto ini = kvfuzz::fixture_initiator();
  auto res = kvfuzz::fixture_responder();
  if (!ini.write_message(kvfuzz::as_bytes(kvfuzz::fixture_payload), msg1) ||
      !res.read_message(msg1, payload)) {
    return 1;
  }
  bool ok = write_file(dir + "/msg1_kv1", msg1);

  const std::vector<std::uint8_t> long_payload(600, 'x');
  const struct {
    const char* name;
    std::span<const std::uint8_t> payload;
  } answers[] = {{"msg2_kv1", kvfuzz::as_bytes(kvfuzz::fixture_payload)},
                 {"msg2_empty", {}},
                 {"msg2_long", long_payload}};
  for (const auto& a : answers) {
    auto r = kvfuzz::fixture_responder();
    ok = ok && r.read_message(msg1, payload) && r.write_message(a.payload, msg2) &&
         write_file(dir + "/" + a.name, msg2);
  }
  // Other first messages: an empty and a long payload.
  for (const auto& [name, p] : {std::pair{"msg1_empty", std::span<const std::uint8_t>{}},
                                std::pair{"msg1_long", std::span<const std::uint8_t>(long_payload)}}) {
    auto i = kvfuzz::fixture_initiator();
    ok = ok && i.write_message(p, msg1) && write_file(dir + "/" + name, msg1);
  }
  return ok ? 0 : 1;
}
