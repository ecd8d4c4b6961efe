/* pertho-ctl: drives a configuration plug-in the way the framework's service does, from
 * the command line. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "pertho_plugins.h"

static const char usage[] =
    "Usage: pertho-ctl PLUGIN.so COMMAND\n"
    "\n"
    "Commands:\n"
    "  name               the plug-in's name\n"
    "  keys               its keys, one per line: group, key, default (tab-separated)\n"
    "  get KEY            the value in force\n"
    "  set KEY VALUE      store a value (refused unless the key accepts it)\n"
    "  parse KEY          the value as the plug-in's own parser reads it\n"
    "\n"
    "Options:\n"
    "  -h, --help         this text\n"
    "\n"
    "PERTHO_ROOT, when set, names a folder that holds the plug-in's key file in place of\n"
    "the root folder. Exit status: 0 when the command succeeded, 1 when the plug-in\n"
    "cannot be loaded or refused the request, 64 for a command line that cannot be used.\n";

/* Declared separately to carry the printf attribute, which lets the compiler check each caller's
   arguments against its format. */
static int refuse(const char *format, ...) G_GNUC_PRINTF(1, 2);

/* Refuses the command line in one line, before any plug-in is loaded. */
static int refuse(const char *format, ...) {
  va_list args;
  va_start(args, format);
  g_autofree gchar *message = g_strdup_vprintf(format, args);
  va_end(args);
  fprintf(stderr, "pertho-ctl: %s (see pertho-ctl --help)\n", message);
  /* Returns the exit status, so main can print the message and leave in one return statement. */
  return EX_USAGE;
}

/* The function pointers lead into the loaded plug-in and are valid only until handle is closed. */
typedef struct {
  void *handle;
  ZkGetPluginNameFunc get_plugin_name;
  ZkGetKeyListFunc get_key_list;
  ZkConfRequestFunc set_conf;
  ZkConfRequestFunc get_conf;
  ZkCreateConfParserFunc create_conf_parser;
} Plugin;

/* Prints its own message for a missing symbol, so callers need only test for NULL. */
static void *find_symbol(void *handle, const char *name) {
  void *symbol = dlsym(handle, name);
  if (symbol == NULL)
    fprintf(stderr, "pertho-ctl: the plug-in does not export %s\n", name);
  return symbol;
}

/* May fail after the plug-in was opened. It then leaves handle set, and the caller has to close
   it. */
static gboolean plugin_load(Plugin *plugin, const char *path) {
  /* RTLD_NOW makes unresolved functions fail here with a message, not later in the middle of a
     command. RTLD_LOCAL keeps the plug-in's symbols out of later symbol lookups. */
  plugin->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (plugin->handle == NULL) {
    fprintf(stderr, "pertho-ctl: %s\n", dlerror());
    return FALSE;
  }
  /* POSIX allows converting dlsym's result to a function pointer. */
  plugin->get_plugin_name =
      (ZkGetPluginNameFunc)find_symbol(plugin->handle, "zk_func_get_plugin_name");
  plugin->get_key_list = (ZkGetKeyListFunc)find_symbol(plugin->handle, "zk_func_get_key_list");
  plugin->set_conf = (ZkConfRequestFunc)find_symbol(plugin->handle, "zk_func_set_conf");
  plugin->get_conf = (ZkConfRequestFunc)find_symbol(plugin->handle, "zk_func_get_conf");
  /* Checked after all four lookups, so one run names each missing export. */
  if (!plugin->get_plugin_name || !plugin->get_key_list || !plugin->set_conf || !plugin->get_conf)
    return FALSE;

  g_autofree gchar *prefix = g_strdup(plugin->get_plugin_name());
  /* The factory's name depends on the plug-in's own name, and a C identifier cannot hold a dash:
     "my-conf" leads to "my_conf_create_conf_parser". The name is copied first because g_strdelimit
     changes its argument in place. */
  g_strdelimit(prefix, "-", '_');
  g_autofree gchar *factory = g_strconcat(prefix, "_create_conf_parser", NULL);
  plugin->create_conf_parser = (ZkCreateConfParserFunc)find_symbol(plugin->handle, factory);
  return plugin->create_conf_parser != NULL;
}

/* Takes over the reply and frees it, after the value or error text inside it has been printed.
   Values go to stdout and errors to stderr, so scripts can capture the output alone. */
static int print_reply(ZkReply *reply) {
  if (reply == NULL) {
    fprintf(stderr, "pertho-ctl: the plug-in gave no reply\n");
    return EXIT_FAILURE;
  }
  int status = EXIT_SUCCESS;
  if (reply->ok) {
    printf("%s\n", reply->value);
  } else {
    fprintf(stderr, "pertho-ctl: %s\n", reply->error ? reply->error->message : "Unknown error");
    status = EXIT_FAILURE;
  }
  zk_reply_free(reply);
  return status;
}

static int list_keys(const Plugin *plugin) {
  g_autoptr(GVariant) keys = plugin->get_key_list();
  GVariantIter iter;
  const gchar *group, *key, *default_value;
  g_variant_iter_init(&iter, keys);
  /* "&s" borrows the strings from keys instead of copying them, so they must not be freed or used
     after keys is released. */
  while (g_variant_iter_next(&iter, "(&s&s&s)", &group, &key, &default_value))
    printf("%s\t%s\t%s\n", group, key, default_value);
  return EXIT_SUCCESS;
}

/* Only boolean keys have a parser that this front end can print. */
static int parse_key(const Plugin *plugin, const char *key) {
  g_autoptr(ZkConfParser) parser = plugin->create_conf_parser();
  g_autoptr(GError) error = NULL;
  gboolean value = FALSE;
  /* Without a parser the second test is skipped and error stays NULL, which selects the fixed
     message below. */
  if (parser == NULL || !zk_conf_parser_get(parser, key, &value, &error)) {
    fprintf(stderr, "pertho-ctl: %s\n", error ? error->message : "the plug-in gave no parser");
    return EXIT_FAILURE;
  }
  printf("%s\n", value ? "TRUE" : "FALSE");
  return EXIT_SUCCESS;
}

/* The arguments each command takes after the plug-in and the command name. */
static const struct {
  const char *name;
  int arguments;
} commands[] = {{"name", 0}, {"keys", 0}, {"get", 1}, {"set", 2}, {"parse", 1}};

int main(int argc, char **argv) {
  /* Tested before the general check for a leading dash, which would otherwise refuse both
     spellings as unknown options. */
  if (argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(usage, stdout);
    return EXIT_SUCCESS;
  }
  if (argc > 1 && argv[1][0] == '-')
    return refuse("unknown option '%s'", argv[1]);
  if (argc < 3)
    return refuse("needs a plug-in and a command");
  size_t i = 0;
  /* The bound is tested before the name is read, so an unknown command stops with i equal to the
     table's size. */
  while (i < G_N_ELEMENTS(commands) && strcmp(commands[i].name, argv[2]) != 0)
    i++;
  if (i == G_N_ELEMENTS(commands))
    return refuse("unknown command '%s'", argv[2]);
  /* Three of argc are the program, the plug-in and the command: "set KEY VALUE" gives 6 - 3 = 3
     minus none to spare only if a further word is added; without one it is 5 - 3 = 2, as the table
     asks. */
  if (argc - 3 != commands[i].arguments)
    return refuse("wrong number of arguments for %s", argv[2]);

  /* Zeroed so that a failed dlopen leaves handle NULL and the cleanup can tell whether there is
     anything to close. */
  Plugin plugin = {0};
  if (!plugin_load(&plugin, argv[1])) {
    if (plugin.handle != NULL)
      dlclose(plugin.handle);
    return EXIT_FAILURE;
  }

  const char *command = argv[2];
  int status;
  if (strcmp(command, "name") == 0) {
    printf("%s\n", plugin.get_plugin_name());
    status = EXIT_SUCCESS;
  } else if (strcmp(command, "keys") == 0) {
    status = list_keys(&plugin);
  } else if (strcmp(command, "get") == 0) {
    /* The command table has already guaranteed that argv[3], and argv[4] for "set", exist. */
    ZkRequest request = {.key = argv[3], .value = NULL};
    status = print_reply(plugin.get_conf(&request));
  } else if (strcmp(command, "set") == 0) {
    ZkRequest request = {.key = argv[3], .value = argv[4]};
    status = print_reply(plugin.set_conf(&request));
  } else { /* parse, the last of the commands */
    status = parse_key(&plugin, argv[3]);
  }
  /* Comes after the command has printed its results, since strings such as the plug-in's name may
     lie in the plug-in's own memory. */
  dlclose(plugin.handle);
  return status;
}
