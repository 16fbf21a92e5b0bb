// DecodeWireRecord over an arbitrary stream buffer, cutting records off it the way the
// session drains its reassembly buffer: every record must encode back to the bytes it
// was cut from, and the rest must be exactly what follows.
#include <algorithm>

#include "check.h"
#include "core/packet/wire_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal;
  ByteView buffer(data, size);
  for (;;) {
    auto record = packet::DecodeWireRecord(buffer);
    if (!record) return 0;
    const size_t record_size = packet::kWireHeaderSize + record->Ciphertext.size();
    FUZZ_CHECK(record_size <= buffer.size());
    FUZZ_CHECK(record->Rest.data() == buffer.data() + record_size);
    FUZZ_CHECK(record->Rest.size() == buffer.size() - record_size);
    auto encoded = packet::EncodeWireRecord(record->Epoch, record->Sequence, record->Ciphertext);
    FUZZ_CHECK(encoded.has_value());
    FUZZ_CHECK(
        std::equal(encoded->begin(), encoded->end(), buffer.begin(), buffer.begin() + record_size));
    buffer = record->Rest;
  }
}
