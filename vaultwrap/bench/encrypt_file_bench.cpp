// Cost of encrypting a segment in place, against the same two-pass copy without the
// cipher: read, write to a temporary file, flush, copy back with 4096-byte positional
// writes, flush. Both run in the same process on the same file; the reporter prints the
// ratio of their median times for each file size (use --benchmark_repetitions=N).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <camera/guards.hpp>

#include "vaultwrap.h"

namespace {

// A 1 MiB segment takes 256 reads and 256 writes of this size in each pass of copy_twice.
constexpr size_t chunk = 4096;

using BufferPtr = camera::Owned<guint8, g_free>;
using CipherCtxPtr = camera::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using KdfCtxPtr = camera::Owned<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using PkeyCtxPtr = camera::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using PkeyPtr = camera::Owned<EVP_PKEY, EVP_PKEY_free>;

// A measurement that cannot be made ends the run: a figure without it would mislead.
void must(bool ok) {
  // Unlike assert, this stays in builds with NDEBUG, where the calls passed as its argument would
  // disappear too.
  if (!ok)
    std::abort();
}

// A segment file of @size bytes in the temporary folder, removed afterwards.
struct Segment {
  std::string path;
  int fd = -1;
  explicit Segment(int64_t size) {
    camera::TextPtr name;
    fd = g_file_open_tmp("vaultwrap-bench-XXXXXX", camera::out(name), nullptr);
    must(fd >= 0);
    path = name.get();
    std::vector<guint8> block(1 << 20, 0x5A);
    // Writes 1 MiB blocks, the last one cut to what is left: 256 rounds for 256 MiB, one for 1
    // MiB.
    for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size()))
      must(write(fd, block.data(),
                 static_cast<size_t>(std::min<int64_t>(size - done, block.size()))) >= 0);
    // Flushed here so that the first timed iteration does not pay for writing out the fill.
    fsync(fd);
  }
  ~Segment() {
    close(fd);
    g_unlink(path.c_str());
  }
};

// The segment is made once, outside the timed loop, so from the second iteration on the input is
// what the previous one left in the file.
void encrypt_in_place(benchmark::State &state) {
  Segment segment(state.range(0));
  std::vector<guint8> key(VAULTWRAP_KEY_LENGTH, 0x42);
  for (auto _ : state) {
    // Declared inside the loop so that each iteration frees its own buffers; that release is part
    // of the measured time.
    BufferPtr iv, tag;
    must(vaultwrap_encrypt_file(segment.fd, 0, key.data(), camera::out(iv), camera::out(tag)));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Creating and removing the temporary file belongs to the measured work, so both sit inside the
// loop.
void copy_twice(benchmark::State &state) {
  Segment segment(state.range(0));
  std::vector<guint8> buffer(chunk);
  for (auto _ : state) {
    gchar temp_path[] = "/tmp/encrypt_XXXXXX";
    int temp = g_mkstemp_full(temp_path, O_RDWR | O_CLOEXEC, 0600);
    // The offset is at the end of the segment after the fill and after every earlier iteration,
    // since pwrite does not move it. Without the rewind the first read would return 0 and nothing
    // would be copied.
    must(temp >= 0 && lseek(segment.fd, 0, SEEK_SET) == 0);
    for (ssize_t n; (n = read(segment.fd, buffer.data(), chunk)) != 0;)
      must(n > 0 && write(temp, buffer.data(), static_cast<size_t>(n)) == n);
    struct stat st;
    must(fsync(temp) == 0 && fstat(temp, &st) == 0);
    // Positional reads need no rewind of temp, whose offset the first pass left at its end. A
    // short read only advances position by what arrived; a read of 0 before st_size aborts.
    for (off_t position = 0; position < st.st_size;) {
      const ssize_t n = pread(temp, buffer.data(), chunk, position);
      must(n > 0 && pwrite(segment.fd, buffer.data(), static_cast<size_t>(n), position) == n);
      position += n;
    }
    must(fsync(segment.fd) == 0);
    close(temp);
    g_unlink(temp_path);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Only the recipient's key pair is made outside the loop, as in wrap_key_evp, so generating it
// counts in neither figure.
void wrap_key(benchmark::State &state) {
  PkeyPtr recipient(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  std::vector<guint8> cek(VAULTWRAP_KEY_LENGTH, 0x42);
  const guint8 info[] = "segment";
  for (auto _ : state) {
    BufferPtr enc, sealed;
    guint64 enc_len = 0, sealed_len = 0;
    // sizeof info - 1 leaves out the terminating NUL: 7 bytes for "segment", the same info that
    // wrap_key_evp passes.
    must(vaultwrap_encrypt_cek_with_hpke(recipient.get(), info, sizeof info - 1, cek.data(),
                                         cek.size(), camera::out(enc), &enc_len,
                                         camera::out(sealed), &sealed_len));
  }
}

// The baseline of wrap_key: the same HPKE wrap (base mode, DHKEM(P-256, HKDF-SHA256),
// HKDF-SHA256, AES-256-GCM) written straight onto OpenSSL's EVP calls, the way a program
// without the library would: a fresh ephemeral key, both public keys' encodings, ECDH,
// the six HKDF steps of the KEM and the key schedule, one seal. Algorithms are fetched once.
class DirectHpke {
public:
  DirectHpke()
      : kdf_(EVP_KDF_fetch(nullptr, "HKDF", nullptr)),
        cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) {}

  // Fills enc with the ephemeral public key as an uncompressed point (one format byte and two
  // 32-byte coordinates, 65 in all) and sealed with the ciphertext followed by its 16-byte tag. On
  // false, either may be partly written and must not be used.
  bool wrap(EVP_PKEY *recipient, const std::string &info, const std::vector<guint8> &cek,
            guint8 enc[65], std::vector<guint8> &sealed) {
    PkeyPtr ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    guint8 recipient_encoded[65], dh[32];
    // dh_len goes in as the room in dh and comes out as the length written; a P-256 secret is one
    // 32-byte coordinate.
    size_t enc_len = 0, recipient_len = 0, dh_len = sizeof dh;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ephemeral.get(), nullptr));
    bool ok = ephemeral && ctx &&
              EVP_PKEY_get_octet_string_param(ephemeral.get(), OSSL_PKEY_PARAM_PUB_KEY, enc, 65,
                                              &enc_len) == 1 &&
              EVP_PKEY_get_octet_string_param(recipient, OSSL_PKEY_PARAM_PUB_KEY, recipient_encoded,
                                              sizeof recipient_encoded, &recipient_len) == 1 &&
              EVP_PKEY_derive_init(ctx.get()) == 1 &&
              EVP_PKEY_derive_set_peer(ctx.get(), recipient) == 1 &&
              EVP_PKEY_derive(ctx.get(), dh, &dh_len) == 1;
    if (!ok)
      return false;

    // The explicit lengths keep the NUL bytes, at which a plain conversion from the literal would
    // stop. "KEM" and one two-byte identifier make 5 bytes; "HPKE" and the KEM, KDF and AEAD
    // identifiers make 10.
    const std::string kem = std::string("KEM\x00\x10", 5);
    const std::string hpke = std::string("HPKE\x00\x10\x00\x01\x00\x02", 10);
    // Ties the shared secret to both public keys. The ephemeral key must come first, as the
    // recipient's side builds it in the same order.
    const std::string kem_context =
        bytes(enc, 65) + bytes(recipient_encoded, sizeof recipient_encoded);
    guint8 eae_prk[32], shared[32], psk_id_hash[32], info_hash[32], secret[32], key[32], nonce[12];
    ok = extract(kem, "", "eae_prk", bytes(dh, sizeof dh), eae_prk) &&
         expand(kem, eae_prk, "shared_secret", kem_context, shared, 32) &&
         extract(hpke, "", "psk_id_hash", "", psk_id_hash) &&
         extract(hpke, "", "info_hash", info, info_hash);
    // The key schedule context: mode byte 0 for base mode, then the two hashes, 65 bytes in all.
    // Base mode has no pre-shared key, so its identifier is hashed as an empty string.
    const std::string context =
        std::string(1, '\0') + bytes(psk_id_hash, 32) + bytes(info_hash, 32);
    // Here the shared secret is the salt and the input keying material is empty, the reverse of
    // the KEM's extract step. Swapping them would yield another key without any call failing.
    ok = ok && extract(hpke, bytes(shared, 32), "secret", "", secret) &&
         expand(hpke, secret, "key", context, key, 32) &&
         expand(hpke, secret, "base_nonce", context, nonce, 12);
    if (!ok)
      return false;

    CipherCtxPtr seal(EVP_CIPHER_CTX_new());
    sealed.resize(cek.size() + 16);
    int length = 0, final_length = 0;
    // Each wrap has a fresh key and seals one message, so the base nonce serves unchanged as the
    // nonce of sequence number 0. The tag can be fetched only after EVP_EncryptFinal_ex; GCM adds
    // no padding, so it lands right behind the ciphertext.
    return seal && EVP_EncryptInit_ex2(seal.get(), cipher_.get(), key, nonce, nullptr) == 1 &&
           EVP_EncryptUpdate(seal.get(), sealed.data(), &length, cek.data(),
                             static_cast<int>(cek.size())) == 1 &&
           EVP_EncryptFinal_ex(seal.get(), sealed.data() + length, &final_length) == 1 &&
           EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_GCM_GET_TAG, 16,
                               sealed.data() + length + final_length) == 1;
  }

private:
  // Takes the length explicitly because the data is binary and may contain NUL bytes.
  static std::string bytes(const guint8 *data, size_t length) {
    return std::string(reinterpret_cast<const char *>(data), length);
  }

  // Runs one half of HKDF. The mode decides what other means: the salt when extracting, the info
  // when expanding.
  bool hkdf(const char *mode, const std::string &key, const std::string &other, guint8 *out,
            size_t out_len) {
    // Gives an empty value a valid address to go with its length of 0; three of the four extract
    // calls in wrap() have an empty salt.
    static char empty[1] = {0};
    KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf_.get()));
    const bool extract = std::string(mode) == "EXTRACT_ONLY";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char *>(mode), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, key.empty() ? empty : const_cast<char *>(key.data()), key.size()),
        OSSL_PARAM_construct_octet_string(extract ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
                                          other.empty() ? empty : const_cast<char *>(other.data()),
                                          other.size()),
        OSSL_PARAM_construct_end(),
    };
    return ctx && EVP_KDF_derive(ctx.get(), out, out_len, params) == 1;
  }
  // The prefix keeps steps with different labels or suites apart. For "eae_prk" the input is 7 + 5
  // + 7 + 32 = 51 bytes.
  bool extract(const std::string &suite, const std::string &salt, const char *label,
               const std::string &ikm, guint8 out[32]) {
    return hkdf("EXTRACT_ONLY", "HPKE-v1" + suite + label + ikm, salt, out, 32);
  }
  bool expand(const std::string &suite, const guint8 prk[32], const char *label,
              const std::string &info, guint8 *out, size_t length) {
    // The output length leads as two big-endian bytes: 32 becomes 00 20, 12 becomes 00 0C. The
    // input for "base_nonce" is thus 2 + 7 + 10 + 10 + 65 = 94 bytes.
    const std::string labeled =
        std::string{static_cast<char>(length >> 8), static_cast<char>(length)} + "HPKE-v1" + suite +
        label + info;
    return hkdf("EXPAND_ONLY", bytes(prk, 32), labeled, out, length);
  }

  camera::Owned<EVP_KDF, EVP_KDF_free> kdf_;
  camera::Owned<EVP_CIPHER, EVP_CIPHER_free> cipher_;
};

// Uses the same key filler and info as wrap_key, so that the two differ only in who does the
// wrapping. sealed lives across iterations, so its storage is allocated just once.
void wrap_key_evp(benchmark::State &state) {
  PkeyPtr recipient(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  std::vector<guint8> cek(VAULTWRAP_KEY_LENGTH, 0x42), sealed;
  guint8 enc[65];
  DirectHpke hpke;
  for (auto _ : state)
    must(hpke.wrap(recipient.get(), "segment", cek, enc, sealed));
}

// The console report, followed by the ratio of each measurement to its baseline: encrypt
// to copy per file size, the library's key wrap to the direct EVP one.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      // With repetitions the library also reports aggregates such as mean and stddev, which would
      // distort the medians taken here.
      if (run.run_type != Run::RT_Iteration)
        continue;
      // "encrypt_in_place/1048576/real_time": the function, then the size, if any.
      camera::StrvPtr parts(g_strsplit(run.benchmark_name().c_str(), "/", 3));
      // A name without a slash, such as "wrap_key", has its terminating null at index 1 and is
      // filed under the empty size.
      times_[parts.get()[1] != nullptr ? parts.get()[1] : ""][parts.get()[0]].push_back(
          run.GetAdjustedRealTime());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Taken by reference and not const, because median() sorts the stored times in place.
    for (auto &[size, by_name] : times_) {
      for (auto [measured, baseline] :
           {std::pair{"encrypt_in_place", "copy_twice"}, std::pair{"wrap_key", "wrap_key_evp"}}) {
        auto a = by_name.find(measured), b = by_name.find(baseline);
        // One half is missing when a filter left it out, and also because each size group holds
        // only one of the two pairs.
        if (a == by_name.end() || b == by_name.end())
          continue;
        // The temporary string behind c_str() lives until the whole printf call is done. The ratio
        // has no unit, as both benchmarks of a pair report in the same one.
        std::printf("%s / %s%s%s (medians of %zu and %zu runs): %.3f\n", measured, baseline,
                    size.empty() ? "" : " at ", size.empty() ? "" : (size + " bytes").c_str(),
                    a->second.size(), b->second.size(), median(a->second) / median(b->second));
      }
    }
  }

private:
  // Needs at least one value, which holds because an entry in times_ is made only by adding a time
  // to it. Times 4, 1, 3, 2 give (2 + 3) / 2 = 2.5; 3, 1, 2 give 2.
  static double median(std::vector<double> &values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
  // Size as text, then function name, then one time per repetition.
  std::map<std::string, std::map<std::string, std::vector<double>>> times_;
};

}  // namespace

// Sizes: 1 MiB (the quick check run with the tests) and 256 MiB (the measurement).
BENCHMARK(copy_twice)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is used because waiting for fsync costs hardly any CPU time. The unit must match
// copy_twice, or the printed ratio would be off by the factor between them.
BENCHMARK(encrypt_in_place)
    ->Arg(1 << 20)
    ->Arg(256 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(wrap_key)->Unit(benchmark::kMicrosecond);
BENCHMARK(wrap_key_evp)->Unit(benchmark::kMicrosecond);

// Written out instead of using BENCHMARK_MAIN so that the runs go through RatioReporter.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistyped option and ends
  // the run before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
