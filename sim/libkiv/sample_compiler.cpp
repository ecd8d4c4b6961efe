// Build-time tool: parses the shipped sample platform (GVariant text, the file people edit)
// and writes it as a C++ source holding the serialized value, so that the library loads
// the sample without parsing text at every start of every program.
//
//   kiv-sample-compiler <state file> <output .cpp>
#include <glib.h>

#include <cstdio>

#include <camera/guards.hpp>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kiv-sample-compiler STATE-FILE OUTPUT\n");
    return 2;
  }
  camera::ErrorPtr error;
  gchar *text = nullptr;
  if (!g_file_get_contents(argv[1], &text, nullptr, camera::out(error))) {
    std::fprintf(stderr, "kiv-sample-compiler: %s\n", error->message);
    return 1;
  }
  camera::TextPtr owned_text(text);
  camera::VariantPtr sample(
      g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, camera::out(error)));
  if (!sample) {
    std::fprintf(stderr, "kiv-sample-compiler: %s: %s\n", argv[1], error->message);
    return 1;
  }
  const auto *data = static_cast<const unsigned char *>(g_variant_get_data(sample.get()));
  const gsize size = g_variant_get_size(sample.get());

  GString *out = g_string_new(nullptr);
  g_string_append_printf(out,
                         "// Generated from %s by kiv-sample-compiler: the serialized sample "
                         "platform (host byte order).\n#include \"sample.hpp\"\n\n"
                         "alignas(8) extern const unsigned char kiv_sample_platform[] = {",
                         argv[1]);
  for (gsize i = 0; i < size; ++i)
    g_string_append_printf(out, "%s%u,", i % 24 == 0 ? "\n  " : "", data[i]);
  g_string_append_printf(out, "\n};\nextern const std::size_t kiv_sample_platform_size = %zu;\n",
                         size);
  const bool written =
      g_file_set_contents(argv[2], out->str, static_cast<gssize>(out->len), camera::out(error));
  g_string_free(out, TRUE);
  if (!written) {
    std::fprintf(stderr, "kiv-sample-compiler: %s\n", error->message);
    return 1;
  }
  return 0;
}
