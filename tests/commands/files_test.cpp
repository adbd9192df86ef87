// The local-file commands through the headless runner, on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/invoke_process.h"

namespace {

using test_support::InvokeProcess;
using test_support::Json;
using test_support::TempDir;

// Binary mode keeps the bytes as given, so tests can store a byte-order mark or broken UTF-8. The
// unnamed stream closes at the end of the statement, so the file is complete before a command
// reads it. An existing file is emptied first.
void write_file(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails for it too.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tests compare whole answers with this object, so an answer with a further key beside "err" would
// fail as well.
Json err(std::string_view message) { return Json{{"err", message}}; }

class FileCommands : public ::testing::Test {
protected:
    // Must be declared before `invoke`, whose initialiser uses it; members are also destroyed in
    // reverse order, so the runner goes before the folder object.
    TempDir dir;
    InvokeProcess invoke{{{"XDG_CONFIG_HOME", dir / "config"}, {"XDG_DATA_HOME", dir / "data"}}};
};

TEST_F(FileCommands, ReadTextFileChecksExistenceThenExtensionThenContent) {
    // Opened below with blanks around the path and an upper-case extension; both must be
    // tolerated.
    write_file(dir / "SCRIPT.SQL", "\xEF\xBB\xBFSELECT 1;");
    // This name and the next exist on disk, so their refusal can only concern the extension: one
    // is nothing but a dot and a suffix, the other ends in a bare dot.
    write_file(dir / ".sql", "x");
    write_file(dir / "script.sql.", "x");
    // The offset in the expected text counts from 0: `SELECT '` fills bytes 0 to 7, `caf` 8 to 10,
    // and the lone E9 is byte 11.
    write_file(dir / "latin1.sql", "SELECT 'caf\xE9';");
    ::mkdir((dir / "dump.sql").c_str(), 0755);

    struct Case {
        std::string path;
        Json expected;
    } cases[] = {
        {dir / "notes.txt", err("Archivo no encontrado.")},  // missing: existence first
        {dir / ".sql", err("Solo se admiten archivos .sql.")},
        {dir / "script.sql.", err("Solo se admiten archivos .sql.")},
        // The byte-order mark stays; the front end drops it.
        {"  " + (dir / "SCRIPT.SQL") + "\n", Json{{"ok", "\xEF\xBB\xBFSELECT 1;"}}},
        {dir / "latin1.sql",
         err("El archivo no es texto UTF-8 (byte 11); se puede importar, pero no cargar en el "
             "editor.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoke.call("read_text_file", {{"path", c.path}}), c.expected) << c.path;
    }
    // The folder exists and is named like a script, so it gets past both name checks and fails at
    // the read. Only the start of the message is fixed here.
    auto folder = invoke.call("read_text_file", {{"path", dir / "dump.sql"}});
    ASSERT_TRUE(folder.contains("err"));
    EXPECT_TRUE(folder["err"].get<std::string>().starts_with("No se pudo leer el archivo: "))
        << folder;
}

TEST_F(FileCommands, WriteBinaryFileChecksInOrderAndReplacesAtomically) {
    // Valid in folder and extension, so the two base64 cases that use it can be refused only for
    // their text. In the second, symbol 61 is the `=` at offset 3: padding may not be followed by
    // more data.
    const std::string target = dir / "diagram.PNG";
    struct Case {
        std::string path;
        std::string base64;
        Json expected;
    } cases[] = {
        {"diagram.png", "aGk=", err("La ruta de salida debe ser absoluta.")},
        {dir / "diagram.gif", "aGk=", err("Formato no permitido. Solo se aceptan PNG/JPG/JPEG.")},
        {dir / "noext", "aGk=", err("Formato no permitido. Solo se aceptan PNG/JPG/JPEG.")},
        {dir / "missing/diagram.PNG", "aGk=", err("La carpeta destino no existe.")},
        {target, "aGk", err("Base64 inválido: Invalid padding")},
        {target, "aGk=\naGk=", err("Base64 inválido: Invalid symbol 61, offset 3.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            invoke.call("write_binary_file", {{"path", c.path}, {"contentsBase64", c.base64}}),
            c.expected)
            << c.path << " " << c.base64;
    }
    struct stat st;
    EXPECT_NE(::stat(target.c_str(), &st), 0) << "a refused write must not create the file";

    const Json ok_null = Json{{"ok", nullptr}};
    // White space around the base64 is ignored, unlike the line break between two groups refused
    // above. `aGk=` decodes to "hi".
    EXPECT_EQ(invoke.call("write_binary_file", {{"path", target}, {"contentsBase64", " aGk=\n"}}),
              ok_null);
    EXPECT_EQ(read_file(target), "hi");
    // Over an existing file: replaced without asking, and nothing is left beside it.
    EXPECT_EQ(invoke.call("write_binary_file", {{"path", target}, {"contentsBase64", "AAEC"}}),
              ok_null);
    // `AAEC` decodes to the bytes 0, 1, 2. The explicit length is needed because a plain C string
    // would end at the first NUL and compare as empty.
    EXPECT_EQ(read_file(target), std::string("\x00\x01\x02", 3));
    // Counts regular files only, so the runner's config and data folders do not matter; a leftover
    // temporary file would make it 2.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

TEST_F(FileCommands, OnlyWhatTheNameSaysIsReadOrWritten) {
    using namespace std::string_literals;
    // The extension of `secret\0.sql` looks right, but a C call would stop at the NUL and open
    // `secret`. The `s` suffix on the literals below keeps the NUL and what follows it.
    const Json nul = err("La ruta contiene un carácter nulo (U+0000).");
    const Json not_regular = err("No se pudo leer el archivo: no es un archivo normal.");
    write_file(dir / "secret", "do not read");
    write_file(dir / "victim.conf", "keep me");
    ASSERT_EQ(::mkfifo((dir / "pipe.sql").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.sql");
    // The link's own name would pass as a picture; the refusal expected below shows that the file
    // it leads to counts.
    std::filesystem::create_symlink(dir / "victim.conf", dir / "trap.png");
    {
        // Sparse: one byte past the limit costs no disk.
        std::ofstream big(dir / "big.sql", std::ios::binary);
        // One byte put at offset 67108864 gives a size of 67108865. The block closes the stream,
        // so the size is settled before the read.
        big.seekp(64 * 1024 * 1024);
        big.put('x');
    }

    const std::pair<std::string, Json> reads[] = {
        {dir / "secret" + "\0.sql"s, nul},
        {dir / "pipe.sql", not_regular},  // would wait for a writer for ever
        {dir / "zero.sql", not_regular},  // would grow without end
        {dir / "big.sql", err("El archivo supera el tamaño máximo de 64 MB.")},
    };
    for (const auto& [path, expected] : reads) {
        EXPECT_EQ(invoke.call("read_text_file", {{"path", path}}), expected) << path;
    }

    const std::pair<std::string, Json> writes[] = {
        {dir / "evil.sh" + "\0.png"s, nul},
        {dir / "trap.png", err("Formato no permitido. Solo se aceptan PNG/JPG/JPEG.")},
    };
    for (const auto& [path, expected] : writes) {
        EXPECT_EQ(invoke.call("write_binary_file", {{"path", path}, {"contentsBase64", "aGk="}}),
                  expected)
            << path;
    }
    // This is the file a write cut short at the NUL would have made.
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.sh"));
    EXPECT_EQ(read_file(dir / "victim.conf"), "keep me");
}

// A new picture is made as any new file: under umask 077 it is the user's
// alone. One written over a set-id file keeps its mode without those bits.
TEST_F(FileCommands, WrittenFilesHonourTheUmaskAndLoseSetIdBits) {
    write_file(dir / "setid.png", "old");
    // 06755 is set-user-ID (04000) and set-group-ID (02000) on top of 0755.
    ASSERT_EQ(::chmod((dir / "setid.png").c_str(), 06755), 0);
    // A process takes its umask from its parent when it starts, so `app` has to be started between
    // the two umask calls. The fixture's `invoke` already runs with the old mask.
    const mode_t before = ::umask(077);
    InvokeProcess app{{{"XDG_CONFIG_HOME", dir / "config"}, {"XDG_DATA_HOME", dir / "data"}}};
    ::umask(before);
    // The new file gets 0666 without the 077 bits, which is 0600. The replaced one keeps 0755;
    // applying the mask to it would wrongly give 0700.
    const std::pair<std::string, unsigned> cases[] = {{"new.png", 0600}, {"setid.png", 0755}};
    for (const auto& [name, mode] : cases) {
        EXPECT_EQ(app.call("write_binary_file", {{"path", dir / name}, {"contentsBase64", "aGk="}}),
                  Json({{"ok", nullptr}}))
            << name;
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
        // 07777 drops the file type but keeps the set-id bits, so one left behind would show.
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
        EXPECT_EQ(read_file(dir / name), "hi") << name;
    }
}

TEST_F(FileCommands, FailedWriteKeepsTheOldFile) {
    // A folder where the file should go cannot be replaced by a file.
    const std::string target = dir / "busy.png";
    ::mkdir(target.c_str(), 0755);
    auto answer = invoke.call("write_binary_file", {{"path", target}, {"contentsBase64", "aGk="}});
    ASSERT_TRUE(answer.contains("err"));
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with("No se pudo guardar el archivo: "))
        << answer;
    // The failed attempt must not have removed or renamed what stood at the target.
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

// An argument that does not qualify is no error: the answer is then a null "ok". The last case is
// not valid UTF-8, and must not upset the JSON answer either.
TEST(StartupFile, AnswersTheFirstArgumentWhenItIsAnExistingSqlFile) {
    TempDir dir;
    const std::string dump = dir / "Dump.SQL";
    write_file(dump, "SELECT 1;");
    struct Case {
        std::vector<std::string> args;
        Json expected;
    } cases[] = {
        {{dump, "third"}, Json{{"ok", dump}}},
        {{dir / "absent.sql"}, Json{{"ok", nullptr}}},
        {{dir / "notes.txt"}, Json{{"ok", nullptr}}},
        {{}, Json{{"ok", nullptr}}},
        {{std::string("\xFF.sql")}, Json{{"ok", nullptr}}},
    };
    for (const auto& c : cases) {
        // The arguments are fixed when a process starts, so each case needs its own.
        InvokeProcess invoke({{"XDG_CONFIG_HOME", dir / "config"}}, c.args);
        // Asked twice: the argument is not consumed.
        EXPECT_EQ(invoke.call("get_startup_sql_file"), c.expected);
        EXPECT_EQ(invoke.call("get_startup_sql_file"), c.expected);
    }
}

TEST(HeadlessRunner, AnswersEveryLineInTurn) {
    TempDir dir;
    InvokeProcess invoke({{"XDG_CONFIG_HOME", dir / "config"}});
    // One line is not JSON, the next is JSON but not an object. Both must get an answer, and the
    // runner must go on reading.
    EXPECT_EQ(invoke.send_line("not json").contains("err"), true);
    EXPECT_EQ(invoke.send_line("[1,2]").contains("err"), true);
    EXPECT_EQ(invoke.call("no_such_command"), err("Command no_such_command not found"));
    const Json ok_null = Json{{"ok", nullptr}};
    EXPECT_EQ(invoke.call("get_startup_sql_file"), ok_null);
    // The refused lines before do not change the exit status.
    EXPECT_EQ(invoke.finish(), 0);
}

}  // namespace
