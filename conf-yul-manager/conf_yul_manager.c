/* Configuration plug-in of the assistant manager: declares its one setting and hands
 * every request to the framework, bound to the setting's key file. */
#include <pertho_plugins.h>

/* Keeps a symbol exported even where the build hides symbols by default. */
#define YUL_EXPORT __attribute__((visibility("default")))

/* The tests have this path resolved below a private directory by setting PERTHO_ROOT. */
static const char conf_path[] = "/etc/pertho/yul-manager.cfg";

/* The default is what a reader gets while the file lacks the key or holds a value that is no
   boolean; a set request with such a value is refused. */
static const ZkKey keys[] = {
    {
        .key = "audit_trail_recording_enabled",
        .group = "GENERAL",
        .default_value = "false",
        .check = zk_check_gboolean,
        .parse = zk_parse_gboolean,
    },
};

/* The count follows the array, so a key added above needs no change here. */
static const ZkKeyTable key_table = {
    .n_keys = G_N_ELEMENTS(keys),
    .keys = keys,
};

/* These names are looked up at run time: renaming one compiles but breaks its caller. */
YUL_EXPORT const gchar *zk_func_get_plugin_name(void);
YUL_EXPORT GVariant *zk_func_get_key_list(void);
YUL_EXPORT ZkReply *zk_func_set_conf(const ZkRequest *request);
YUL_EXPORT ZkReply *zk_func_get_conf(const ZkRequest *request);
YUL_EXPORT ZkConfParser *yul_manager_create_conf_parser(void);

const gchar *zk_func_get_plugin_name(void) { return "yul-manager"; }

GVariant *zk_func_get_key_list(void) { return zk_get_key_list(&key_table); }

ZkReply *zk_func_set_conf(const ZkRequest *request) {
  return zk_set_conf(&key_table, conf_path, request);
}

ZkReply *zk_func_get_conf(const ZkRequest *request) {
  return zk_get_conf(&key_table, conf_path, request);
}

ZkConfParser *yul_manager_create_conf_parser(void) {
  return zk_create_conf_parser(&key_table, conf_path);
}
