// Rules that need no server: SSL modes, the pool key and its password hash,
// cell texts and the user's messages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "postgres/internal.h"
#include "postgres/postgres.h"

namespace postgres {
namespace {

// The mode is trimmed and compared without regard to case, and whatever is absent, blank or
// unknown falls back to "prefer".
TEST(PgSslMode, NormalisesToThreeModes) {
    struct Case {
        // Absent and empty are separate inputs, and both must end as "prefer".
        std::optional<std::string> input;
        const char* expected;
    };
    // Only whole words count: "requires" and "verify" are unknown words and give "prefer",
    // although they resemble accepted ones. Trimming takes the ideographic space U+3000 and the
    // newline as well as plain spaces, but a space inside, as in "dis able", stays and spoils the
    // match.
    const Case cases[] = {
        {std::nullopt, "prefer"},
        {"", "prefer"},
        {"   ", "prefer"},
        {"Prefer", "prefer"},
        // Asking for a verified certificate never ends in clear text.
        {"verify-full", "require"},
        {" Verify-CA ", "require"},
        {"verify", "prefer"},
        {"requires", "prefer"},
        {"require", "require"},
        {" REQUIRE ", "require"},
        {"Require", "require"},
        {"\u3000require\n", "require"},
        {"DISABLE", "disable"},
        {"disable", "disable"},
        {"dis able", "prefer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pg_normalize_ssl_mode(c.input), c.expected) << (c.input ? *c.input : "(absent)");
    }
}

// The general siphash is checked first against a known vector, then the password hash against
// fixed values. These values are part of the pool key's text, so a change to the hash shows here
// and in the key test below.
TEST(PgPoolKey, PasswordHashIsSipHash13WithTheFinalByte) {
    // The same code with two and four rounds gives the published vector.
    std::string message;
    std::string key;
    // The message is the 15 bytes 00 to 0e: one full 8-byte word and a tail of seven, so both the
    // word loop and the handling of the rest are exercised.
    for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
    // The two key halves are the bytes 00 to 07 and 08 to 0f read as little-endian numbers, hence
    // 0x07060504... for the first.
    EXPECT_EQ(siphash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message),
              0xa129ca6149be45e5ULL);

    struct Case {
        const char* password;
        std::uint64_t hash;
    };
    // The hash of "p13" has only 15 hex digits, which makes it the password for the padding check
    // in the next test.
    const Case cases[] = {
        {"", 0x30406ea523c53defULL},         {"secret", 0xbc4be6b52c87edddULL},
        {"postgres", 0xa8c4c0576cbe51e9ULL}, {"contraseña", 0x80697426d8bf9a28ULL},
        {"1234567", 0xb9a4f30e757fe044ULL},  {"p13", 0x768f4966326a688ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(pg_password_hash(c.password), c.hash) << c.password;
}

// The order is host, port, user, password hash, database and mode. The password enters the key
// only as its hash: the empty one appears as 30406ea523c53def.
TEST(PgPoolKey, JoinsTheSixPartsWithColons) {
    PgConfig config{.host = "127.0.0.1",
                    .user = "postgres",
                    .password = "",
                    .ssl_mode = "prefer",
                    .port = 5432};
    EXPECT_EQ(pg_pool_key(config, "postgres"),
              "127.0.0.1:5432:postgres:30406ea523c53def:postgres:prefer");
    // The mode of the key is the normalised one; no zero padding of the hash.
    PgConfig other{
        .host = "::1", .user = "app:x", .password = "p13", .ssl_mode = " Require", .port = 1};
    // Parts are joined as they are, without escaping: the colons of "::1" and "app:x" stay, and
    // the empty database leaves two colons in a row before the mode.
    EXPECT_EQ(pg_pool_key(other, ""), "::1:1:app:x:768f4966326a688::require");
}

// An empty database name is an error of its own, told before any connection is tried, and a proper
// name for the same server still gets its pool afterwards.
TEST(PgPool, EmptyDatabaseIsRefusedAndNotCached) {
    PgConfig config{
        .host = "127.0.0.1", .user = "nobody", .password = "x", .ssl_mode = "disable", .port = 9};
    auto pool = pg_pool_get_or_create(config, "");
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "Pool PostgreSQL: database name missing");
    // Building pools needs no server; the same key gives the same pool.
    auto a = pg_pool_get_or_create(config, "db");
    auto b = pg_pool_get_or_create(config, "db");
    ASSERT_TRUE(a && b);
    // Comparing the addresses shows that the second call found the first pool and did not build an
    // equal one.
    EXPECT_EQ(a->get(), b->get());
}

// Sixteen threads ask for the same new key at once, so looking a pool up and adding it must act as
// one step. If two threads could both miss and both build, their addresses would differ.
TEST(PgPool, CallersArrivingTogetherShareOnePool) {
    // Two pools for one key would together allow twice the connections.
    PgConfig config{
        .host = "127.0.0.1", .user = "racer", .password = "x", .ssl_mode = "disable", .port = 9};
    for (int round = 0; round < 20; ++round) {
        // A new database name each round makes a new key; otherwise later rounds would find the
        // pool of the first and race over nothing.
        const std::string database = "race" + std::to_string(round);
        // Sized before the threads start and written by each thread only at its own index, so the
        // slots need no lock; they are read after the joins.
        std::vector<const void*> seen(16);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] {
                auto pool = pg_pool_get_or_create(config, database);
                seen[i] = pool ? pool->get() : nullptr;
            });
        }
        for (auto& t : threads) t.join();
        // Without this check, sixteen failed calls would leave sixteen equal null pointers and the
        // comparison below would pass.
        ASSERT_NE(seen[0], nullptr);
        for (const void* p : seen) ASSERT_EQ(p, seen[0]) << database;
    }
}

// In libpq's host syntax a leading slash names a socket folder and a comma separates several
// servers, while an empty host means a default. Each is refused here with the same "invalid host"
// text, so a configuration means exactly one named server.
TEST(PgPool, RefusesHostsThatAreNotOneServer) {
    for (const char* host : {"", "/var/run/postgresql", "a,b"}) {
        PgConfig config{
            .host = host, .user = "u", .password = "p", .ssl_mode = "disable", .port = 5432};
        auto client = pg_connect(config, "postgres");
        ASSERT_FALSE(client) << host;
        EXPECT_EQ(
            client.error().message(),
            "Error occurred while creating a new object: error connecting to server: invalid host");
    }
}

// Each case gives the column's type and the text the server sent for it, and expects the text
// shown in the cell. Types without a rule of their own, such as numeric, uuid and arrays, pass
// through unchanged.
TEST(PgCells, ReadableTypesBecomeText) {
    struct Case {
        std::uint32_t oid;
        const char* server_text;
        std::string cell;
    };
    // Floats are written out without an exponent, keeping the digits received: 3.4028235e+38
    // becomes its eight digits and 31 zeros, and 1.5e-323 becomes 322 zeros after the point and
    // then 15. The sign of -0 is kept. Bytea shows only its length, counted in decoded bytes, so
    // \x010203 is 3. JSON loses its spacing and has its keys sorted at every level; of a repeated
    // key the last value stays, so "b" ends as 3. 18446744073709551615, the largest unsigned
    // 64-bit number, must not turn into a rounded float.
    const Case cases[] = {
        {kBoolOid, "t", "true"},
        {kBoolOid, "f", "false"},
        {kInt8Oid, "9223372036854775807", "9223372036854775807"},
        {kInt2Oid, "-5", "-5"},
        {kFloat4Oid, "0.1", "0.1"},
        {kFloat4Oid, "3.4028235e+38", "340282350000000000000000000000000000000"},
        {kFloat4Oid, "1e-45", "0.000000000000000000000000000000000000000000001"},
        {kFloat8Oid, "1.5e-323", "0." + std::string(322, '0') + "15"},
        {kFloat8Oid, "-12345.678", "-12345.678"},
        {kFloat8Oid, "3", "3"},
        {kFloat8Oid, "0.5", "0.5"},
        {kFloat8Oid, "1e-07", "0.0000001"},
        {kFloat8Oid, "1e+21", "1000000000000000000000"},
        {kFloat8Oid, "-0", "-0"},
        {kFloat8Oid, "NaN", "NaN"},
        {kFloat8Oid, "Infinity", "inf"},
        {kFloat8Oid, "-Infinity", "-inf"},
        // A script may lower extra_float_digits: whatever arrives is read.
        {kFloat8Oid, "0.333333333333333", "0.333333333333333"},
        {kByteaOid, "\\x010203", "<bytea 3 bytes>"},
        {kByteaOid, "\\x", "<bytea 0 bytes>"},
        {kByteaOid, "a\\\\b\\001", "<bytea 4 bytes>"},  // escape form: a, \, b, \001
        {kJsonbOid, "{\"b\": 1, \"a\": [true, null, 2.5]}", "{\"a\":[true,null,2.5],\"b\":1}"},
        {kJsonOid, "{ \"b\" : 1 , \"a\" : {\"z\":1,\"y\":2}, \"b\": 3 }",
         "{\"a\":{\"y\":2,\"z\":1},\"b\":3}"},
        {kJsonOid, "18446744073709551615", "18446744073709551615"},
        {1700, "12.50", "12.50"},  // numeric
        {2950, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
         "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},  // uuid
        {1007, "{1,2,NULL}", "{1,2,NULL}"},        // int4[]
        {25, "texto ñ", "texto ñ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pg_cell_text(c.oid, c.server_text), c.cell) << c.oid << " " << c.server_text;
    }
    // The exponent form is expanded at any size: a 1 and 300 zeros.
    EXPECT_EQ(pg_cell_text(kFloat8Oid, "1e+300"), "1" + std::string(300, '0'));
    // Too deep to write again: the server's text.
    std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_EQ(pg_cell_text(kJsonbOid, deep), deep);
}

// A message can match several rules, so their order decides what the user reads. Apart from the
// fixed text for "db error", a matched message keeps the whole original after "Detalle: ", and an
// unmatched one comes back unchanged.
TEST(PgErrorMessage, FirstMatchingRuleWins) {
    // This text carries no detail, so whatever follows "db error:" is dropped.
    const std::string fixed =
        "Error de PostgreSQL al ejecutar la consulta. Comprueba permisos, tipos de datos y que la "
        "tabla tenga "
        "clave primaria para editar filas.";
    const std::string kUntrusted =
        "Error occurred while creating a new object: error performing TLS handshake: connection "
        "to server at \"127.0.0.1\", port 5432 failed: SSL error: certificate verify failed";
    // It ends in "Detalle: ", so the expected text is this prefix followed by the complete input.
    const std::string kUntrustedMessage =
        "El certificado del servidor no es de confianza. Añade su autoridad (CA) a los "
        "certificados del sistema; «Desactivar SSL» envía todo sin cifrar.\nDetalle: ";
    const std::string kOtherHost =
        "Error occurred while creating a new object: error performing TLS handshake: connection "
        "to server at \"127.0.0.2\", port 5432 failed: server certificate for \"localhost\" (and "
        "1 other name) does not match host name \"127.0.0.2\"";
    struct Case {
        std::string input;
        std::string expected;
    };
    // "db error" counts only at the start and as the whole text or before a colon: "db errors" and
    // the same words at the end of a longer message stay as they are. Permission denied wins over
    // duplicate key, and "column" wins over "relation", even when it is only part of a table's
    // name such as columns_map. An expired certificate wins over the general verify failure that
    // the same text contains. "does not exist" alone is not enough: the missing database keeps its
    // own text.
    const Case cases[] = {
        {"db error", fixed},
        {"DB Error: algo", fixed},
        {"db error: ERROR:  relation \"x\" does not exist", fixed},
        {"db errors", "db errors"},
        {"Error occurred while creating a new object: db error",
         "Error occurred while creating a new object: db error"},
        {"FATAL: PASSWORD AUTHENTICATION FAILED for user \"u\"",
         "Acceso denegado: usuario o contraseña incorrectos.\nDetalle: FATAL: PASSWORD "
         "AUTHENTICATION FAILED for "
         "user \"u\""},
        {"x: Connection refused",
         "No se puede conectar al servidor PostgreSQL. Verifica host, puerto y que el servicio "
         "esté activo.\n"
         "Detalle: x: Connection refused"},
        {"could not connect to server",
         "No se puede conectar al servidor PostgreSQL. Verifica host, puerto y que "
         "el servicio esté activo.\nDetalle: could not connect to server"},
        {"ERROR: permission denied for table t; duplicate key",
         "Permiso denegado en PostgreSQL.\nDetalle: ERROR: permission denied for table t; "
         "duplicate key"},
        {"ERROR: relation \"columns_map\" does not exist",
         "Columna no encontrada.\nDetalle: ERROR: relation \"columns_map\" does not exist"},
        {"ERROR: relation \"orders\" does not exist",
         "Tabla o vista no encontrada.\nDetalle: ERROR: relation \"orders\" does not exist"},
        {"ERROR: invalid input syntax for type integer: \"x\"",
         "Valor incompatible con el tipo de la columna.\nDetalle: ERROR: invalid input syntax for "
         "type integer: "
         "\"x\""},
        {"ERROR: cannot cast type date to integer",
         "Valor incompatible con el tipo de la columna.\nDetalle: ERROR: cannot cast type date to "
         "integer"},
        {"ERROR: duplicate key value violates unique constraint \"t_pkey\"",
         "Valor duplicado (violación de unicidad).\nDetalle: ERROR: duplicate key value violates "
         "unique "
         "constraint \"t_pkey\""},
        {kUntrusted, kUntrustedMessage + kUntrusted},
        {kUntrusted + ": unable to get local issuer certificate",
         kUntrustedMessage + kUntrusted + ": unable to get local issuer certificate"},
        {kUntrusted + ": Certificate has EXPIRED",
         "El certificado del servidor ha caducado.\nDetalle: " + kUntrusted +
             ": Certificate has EXPIRED"},
        {kOtherHost,
         "El certificado del servidor es de otro nombre de host.\nDetalle: " + kOtherHost},
        {"x: could not get server's host name from server certificate",
         "El certificado del servidor es de otro nombre de host.\nDetalle: x: could not get "
         "server's host name from server certificate"},
        // A statement's failure that names a certificate is still the statement's.
        {"ERROR: relation \"certificate verify failed\" does not exist",
         "Tabla o vista no encontrada.\nDetalle: ERROR: relation \"certificate verify failed\" "
         "does not exist"},
        {"FATAL:  database \"x\" does not exist", "FATAL:  database \"x\" does not exist"},
        {"ERROR: syntax error at or near \"FRM\"", "ERROR: syntax error at or near \"FRM\""},
    };
    // Rules match without regard to case, but the comparison is exact, so the detail must keep the
    // letters as they came, as in "PASSWORD AUTHENTICATION FAILED".
    for (const auto& c : cases) EXPECT_EQ(pg_error_message(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace postgres
