/*
 * Decodes one complete Brotli stream held in memory, handing the decoder all input at once and
 * collecting the output in pieces of up to 64 KiB. It succeeds only if the stream ends exactly at
 * the last input byte.
 */
#include "assets/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace hub {

ErrorOr<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return fail("brotli decoder could not be created");

  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    // The decoder moves next_in and available_in itself, so the next round continues where this
    // one stopped; only the output pair is reset.
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("embedded file has trailing bytes after its stream");
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was handed over already, so a wish for more means that the stream is incomplete.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("embedded file is cut short");
    return fail(std::string("embedded file is corrupt: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

}  // namespace hub
