// The PostgreSQL settings rebuilt from a saved record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "db/registry.h"
#include "storage/storage.h"
#include "support/invoke_process.h"

namespace {

// Saves a record, then checks that stored_pg_config finds it by id and returns its settings with
// the password decrypted, and that an unknown id or an undecryptable password is an error. The XDG
// variables point storage at a temporary folder, so they are set before its first use.
TEST(StoredPgConfig, FromTheSavedRecord) {
    test_support::TempDir dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    storage::StoredConnection record;
    record.id = "pg1";
    record.name = "pg";
    record.host = "db.example";
    record.port = 6543;
    record.user = "app";
    record.password_enc = *storage::encrypt_local("contraseña", "la contraseña");
    record.db_type = "postgresql";
    // Blanks and capitals are deliberate: the config must come back with "require".
    record.pg_ssl_mode = " Require ";
    record.created_at = "1";
    ASSERT_TRUE(storage::save_connections({record}));

    auto config = db::stored_pg_config("pg1");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->host, "db.example");
    EXPECT_EQ(config->port, 6543);
    EXPECT_EQ(config->user, "app");
    EXPECT_EQ(config->password, "contraseña");
    EXPECT_EQ(config->ssl_mode, "require");

    EXPECT_EQ(db::stored_pg_config("other").error().message(), "Conexión no encontrada");

    // Has the prefix of an encrypted value, but a body that does not decrypt.
    record.password_enc = "v2dpapi:AAAA";
    ASSERT_TRUE(storage::save_connections({record}));
    EXPECT_EQ(db::stored_pg_config("pg1").error().message(), "DPAPI CryptUnprotectData falló");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
