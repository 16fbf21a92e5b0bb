/*
 * Converts between header field lists and QPACK blocks, and reads values out of decoded lists.
 * Each call creates its own nghttp3 encoder or decoder and frees it on return, so no compression
 * state links one block to the next. That works because the dynamic table has capacity 0: a block
 * then depends on nothing sent earlier. The unique_ptr deleters and Buffers release nghttp3's
 * objects on error returns too.
 */
#include "core/transport/quic/h3_headers.h"

#include <nghttp3/nghttp3.h>

#include <algorithm>
#include <memory>

#include "base/errorf.h"

namespace brisdal::transport::quic {
namespace {

Error qpackError(int rc) { return Errorf("qpack: %s", std::string(nghttp3_strerror(rc))); }

struct EncoderFree {
  void operator()(nghttp3_qpack_encoder* e) const { nghttp3_qpack_encoder_del(e); }
};
struct DecoderFree {
  void operator()(nghttp3_qpack_decoder* d) const { nghttp3_qpack_decoder_del(d); }
};
struct StreamContextFree {
  void operator()(nghttp3_qpack_stream_context* s) const { nghttp3_qpack_stream_context_del(s); }
};

// nghttp3 buffers, freed with the allocator that grew them.
struct Buffers {
  nghttp3_buf prefix, request, encoder;
  // All three are initialised before use, so the destructor can free them even when encoding fails
  // before filling any.
  Buffers() {
    nghttp3_buf_init(&prefix);
    nghttp3_buf_init(&request);
    nghttp3_buf_init(&encoder);
  }
  ~Buffers() {
    nghttp3_buf_free(&prefix, nghttp3_mem_default());
    nghttp3_buf_free(&request, nghttp3_mem_default());
    nghttp3_buf_free(&encoder, nghttp3_mem_default());
  }
};

std::string rcbufText(const nghttp3_rcbuf* buf) {
  const nghttp3_vec v = nghttp3_rcbuf_get_buf(buf);
  return std::string(reinterpret_cast<const char*>(v.base), v.len);
}

}  // namespace

Result<Bytes> EncodeHeaders(int64_t stream_id, const HeaderFields& fields) {
  nghttp3_qpack_encoder* raw = nullptr;
  if (int rc = nghttp3_qpack_encoder_new(&raw, 0, nghttp3_mem_default()); rc != 0) {
    return Fail(qpackError(rc));
  }
  std::unique_ptr<nghttp3_qpack_encoder, EncoderFree> encoder(raw);
  std::vector<nghttp3_nv> nva;
  for (const auto& [name, value] : fields) {
    // nghttp3_nv wants mutable pointers, hence the casts. The entries point into fields rather
    // than copying it, so fields must stay unchanged until encoding is done.
    nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                   value.size(), NGHTTP3_NV_FLAG_NONE});
  }
  Buffers bufs;
  if (int rc = nghttp3_qpack_encoder_encode(encoder.get(), &bufs.prefix, &bufs.request,
                                            &bufs.encoder, stream_id, nva.data(), nva.size());
      rc != 0) {
    return Fail(qpackError(rc));
  }
  // The prefix must come first in the block, though it is produced in a separate buffer.
  // bufs.encoder is left out: it is for the encoder stream, which has nothing to carry without a
  // dynamic table.
  Bytes out(bufs.prefix.pos, bufs.prefix.last);
  out.insert(out.end(), bufs.request.pos, bufs.request.last);
  return out;
}

Result<HeaderFields> DecodeHeaders(int64_t stream_id, ByteView block) {
  nghttp3_qpack_decoder* raw = nullptr;
  if (int rc = nghttp3_qpack_decoder_new(&raw, 0, 0, nghttp3_mem_default()); rc != 0) {
    return Fail(qpackError(rc));
  }
  std::unique_ptr<nghttp3_qpack_decoder, DecoderFree> decoder(raw);
  nghttp3_qpack_stream_context* sraw = nullptr;
  if (int rc = nghttp3_qpack_stream_context_new(&sraw, stream_id, nghttp3_mem_default());
      rc != 0) {
    return Fail(qpackError(rc));
  }
  std::unique_ptr<nghttp3_qpack_stream_context, StreamContextFree> sctx(sraw);
  HeaderFields fields;
  for (;;) {
    nghttp3_qpack_nv nv{};
    uint8_t flags = 0;
    // Each call consumes some bytes and emits at most one field, so the loop advances block by n.
    // The final argument 1 says that no bytes follow this block.
    const nghttp3_ssize n = nghttp3_qpack_decoder_read_request(
        decoder.get(), sctx.get(), &nv, &flags, block.data(), block.size(), 1);
    if (n < 0) return Fail(qpackError(static_cast<int>(n)));
    block = block.subspan(static_cast<size_t>(n));
    if (flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT) {
      fields.emplace_back(rcbufText(nv.name), rcbufText(nv.value));
      // An emitted name and value each come with a reference the caller must drop, once their text
      // is copied.
      nghttp3_rcbuf_decref(nv.name);
      nghttp3_rcbuf_decref(nv.value);
    }
    if (flags & NGHTTP3_QPACK_DECODE_FLAG_FINAL) return fields;
    // A blocked block waits for table entries that cannot arrive here. A call that consumes
    // nothing, emits nothing and has no input left would repeat forever, so it also ends the loop.
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_BLOCKED) ||
        (n == 0 && block.empty() && !(flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT))) {
      return Fail(Error::New("qpack: incomplete header block"));
    }
  }
}

Result<int> ParseStatus(std::string_view text) {
  const bool digits =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The length test comes first, so text[0] is read only when it exists; it also catches empty
  // text, for which all_of is true. "204" gives 2 * 100 + 0 * 10 + 4 = 204, while "099" fails.
  if (text.size() != 3 || !digits || text[0] == '0') {
    return Fail(Errorf("http3: invalid :status %q", std::string(text)));
  }
  return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

std::string HeaderValue(const HeaderFields& fields, const std::string& name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return "";
}

}  // namespace brisdal::transport::quic
