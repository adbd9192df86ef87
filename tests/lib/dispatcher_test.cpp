/*
 * Checks how a command call is matched by name, has its JSON arguments validated and is then
 * answered through a callback. Catalogue tests go through `call`, which blocks until the callback
 * has stored an `Answer` and returns an empty optional when no command has the name. The later
 * tests hand specs of their own to `app::dispatch`, so they choose the mode and the binding
 * without the name lookup. Spawned calls may answer from another thread, so those tests collect
 * results under a mutex and wait on a condition variable.
 */
#include "lib/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "lib/catalogue.h"

namespace {

using util::Json;

// `ok` tells which kind of `text` this is: the handler's result when true, the error message when
// false. An unknown command is neither; `call` reports it as an empty optional.
struct Answer {
    bool ok;
    std::string text;
};

// Runs one call through the real catalogue and waits for its answer.
std::optional<Answer> call(std::string name, Json args) {
    // The callback captures these locals by reference, so once the call is accepted this function
    // must not return before the answer is in.
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answer> answer;
    platform::CommandCall command{
        std::move(name), std::move(args),
        [&](util::Result<std::string> r) {
            // Notifying with the lock held keeps the waiter from returning, and so destroying
            // `cv`, while `notify_all` is still running.
            std::lock_guard lock(mutex);
            answer = r ? Answer{true, *r} : Answer{false, r.error().message()};
            cv.notify_all();
        },
        std::nullopt};
    if (!app::invoke_handler(command)) return std::nullopt;
    std::unique_lock lock(mutex);
    // The predicate also covers an answer that came before the wait began. There is no timeout: an
    // accepted call that is not answered hangs the test.
    cv.wait(lock, [&] { return answer.has_value(); });
    return answer;
}

TEST(Catalogue, HasTheFiftySevenCommandsWithSevenSynchronous) {
    auto all = app::all_commands();
    ASSERT_EQ(all.size(), 57u);
    // A set makes the comparison independent of catalogue order. It would also merge a repeated
    // name, which the count above helps to catch.
    std::set<std::string_view> sync;
    for (const auto& spec : all) {
        if (spec.mode == app::Mode::Sync) sync.insert(spec.name);
    }
    EXPECT_EQ(sync, (std::set<std::string_view>{
                        "read_text_file", "write_binary_file", "get_startup_sql_file",
                        "list_mysql_client_libraries", "tessarond_logout", "tessarond_open_folder",
                        "tessarond_suggest_backup_credentials"}));
}

TEST(Dispatcher, NamesMatchExactly) {
    for (const char* name :
         {"Execute_query", "execute_query ", " execute_query", "execute", "EXECUTE_QUERY"}) {
        // An empty optional means the name was not found; an argument error would come back as an
        // `Answer`. The empty object lacks the required keys, so a name matched too loosely would
        // show up here as an answer.
        EXPECT_FALSE(call(name, Json::object()).has_value()) << name;
    }
    EXPECT_EQ(app::not_found_message("Execute_query"), "Command Execute_query not found");
}

// `args` is JSON text, parsed by the test, and `expected` is the whole error message, compared
// exactly.
struct ArgCase {
    const char* command;
    const char* args;
    const char* expected;
};

class ArgumentRules : public ::testing::TestWithParam<ArgCase> {};

// The call must be accepted first: a wrong argument is an answer with `ok` false, not an unknown
// command.
TEST_P(ArgumentRules, RejectsTheFirstFailingKey) {
    const auto& c = GetParam();
    auto answer = call(c.command, Json::parse(c.args));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, c.expected);
}

// Each row fails on one reported key, and the message quotes the value found. `1.0` is refused for
// a u64 although it is a whole number, because it was written as floating point; 70000 is an
// integer but exceeds the u16 maximum of 65535.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentRules,
    ::testing::Values(
        ArgCase{"execute_query", R"({"connectionId":"c","sql":"s","timeoutSec":2.5})",
                "invalid args `timeoutSec` for command `execute_query`: invalid type: floating "
                "point `2.5`, expected u64"},
        ArgCase{"execute_query", R"({"connectionId":"c","sql":"s","timeoutSec":-1})",
                "invalid args `timeoutSec` for command `execute_query`: invalid value: integer "
                "`-1`, expected u64"},
        ArgCase{"execute_query", R"({"connectionId":"c","sql":"s","timeoutSec":"3"})",
                "invalid args `timeoutSec` for command `execute_query`: invalid type: string "
                "\"3\", expected u64"},
        ArgCase{"execute_query", R"({"connectionId":null,"sql":"s"})",
                "invalid args `connectionId` for command `execute_query`: invalid type: null, "
                "expected a string"},
        // A missing key is reported, not the bad one after it.
        ArgCase{"execute_query", R"({"connectionId":"c","timeoutSec":"x"})",
                "invalid args `sql` for command `execute_query`: missing field `sql`"},
        ArgCase{"write_binary_file", R"({"path":7})",
                "invalid args `path` for command `write_binary_file`: invalid type: integer `7`, "
                "expected a string"},
        ArgCase{"read_text_file", R"({})",
                "invalid args `path` for command `read_text_file`: missing field `path`"},
        ArgCase{
            "tessarond_test_remote_database",
            R"({"dbType":"mysql","dbHost":"h","dbPort":70000,"dbUser":"u","dbPassword":"p","dbName":"d"})",
            "invalid args `dbPort` for command `tessarond_test_remote_database`: invalid value: "
            "integer `70000`, expected u16"},
        ArgCase{
            "tessarond_desktop_confirm",
            R"({"verificationId":"v","code":"c","email":"e","password":"p","userId":"i","userEmail":"m","userName":"n","userAvatar":3,"discordLinked":true})",
            "invalid args `userAvatar` for command `tessarond_desktop_confirm`: invalid type: "
            "integer `3`, expected a string"},
        ArgCase{
            "tessarond_desktop_confirm",
            R"({"verificationId":"v","code":"c","email":"e","password":"p","userId":"i","userEmail":"m","userName":"n","discordLinked":"yes"})",
            "invalid args `discordLinked` for command `tessarond_desktop_confirm`: invalid type: "
            "string \"yes\", expected a boolean"},
        ArgCase{"tessarond_get_activity", R"({"page":1,"limit":1.0})",
                "invalid args `limit` for command `tessarond_get_activity`: invalid type: floating "
                "point `1.0`, expected u64"}));

TEST(Dispatcher, OptionalArgumentsMayBeNullOrAbsent) {
    // Argument checks pass; what answers next is the handler (or its absence),
    // never an argument error.
    for (const char* args : {R"({"connectionId":"nope","sql":"SELECT 1","database":null})",
                             R"({"connectionId":"nope","sql":"SELECT 1","timeoutSec":null})"}) {
        auto answer = call("execute_query", Json::parse(args));
        ASSERT_TRUE(answer.has_value());
        // Only the prefix is checked, since the connection `nope` makes the rest of the answer
        // depend on the handler.
        EXPECT_THAT(answer->text, ::testing::Not(::testing::StartsWith("invalid args"))) << args;
    }
}

TEST(Catalogue, EveryBoundHandlerReadsTheCataloguesArguments) {
    // Building the catalogue aborts when a binding disagrees; here the
    // agreement is also visible, command by command.
    for (const auto& spec : app::all_commands()) {
        if (spec.binding == nullptr) continue;
        // Compares length, order and each element, so the same arguments listed in another order
        // fail too.
        EXPECT_TRUE(std::ranges::equal(spec.args, spec.binding->args)) << spec.name;
    }
}

// An array under a known name gives an error without a key, while a string under an unknown name
// still gives not found: the name is decided before the arguments are looked at.
TEST(Dispatcher, ArgumentsThatAreNotAnObjectAreRefusedAfterTheName) {
    auto known = call("execute_query", Json::array({1}));
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->text,
              "invalid args for command `execute_query`: invalid type: sequence, expected a map");
    EXPECT_FALSE(call("no_such_command", Json("a=b")).has_value());
}

TEST(Dispatcher, UnboundCommandsCheckTheirArgumentsFirst) {
    // Every command of the catalogue has its handler now; a spec of the
    // test's own stands for one added to the catalogue before its handler.
    static constexpr app::ArgSpec kArgs[] = {{"token", app::ArgType::OptText},
                                             {"payload", app::ArgType::Record}};
    // The last field is the binding; null means there is no handler to run. With `{"payload":{}}`
    // the absent optional `token` passes, the checks succeed and the unavailable message is the
    // answer.
    const app::CommandSpec spec{"not_yet_built", app::Mode::Sync, kArgs, nullptr};
    const std::pair<const char*, const char*> cases[] = {
        {R"({"payload":[1]})",
         "invalid args `payload` for command `not_yet_built`: invalid type: sequence, "
         "expected a map"},
        {R"({})", "invalid args `payload` for command `not_yet_built`: missing field `payload`"},
        {R"({"token":7,"payload":{}})",
         "invalid args `token` for command `not_yet_built`: invalid type: integer `7`, expected a "
         "string"},
        {R"({"payload":{}})", "No disponible en esta versión"},
    };
    for (const auto& [args, expected] : cases) {
        // No lock or wait is needed: a spec in Sync mode is answered before `dispatch` returns,
        // and the first assertion below relies on that.
        std::optional<util::Result<std::string>> answer;
        platform::CommandCall command{"not_yet_built", Json::parse(args),
                                      [&](util::Result<std::string> r) { answer = std::move(r); },
                                      std::nullopt};
        app::dispatch(spec, command);
        ASSERT_TRUE(answer.has_value()) << args;
        ASSERT_FALSE(answer->has_value()) << args;
        EXPECT_EQ(answer->error().message(), expected) << args;
    }
}

// The dispatch mechanism with handlers of the test's own.
std::mutex order_mutex;
// Names in the order their handlers finished sleeping, guarded by `order_mutex`. It outlives each
// test, so a test that inspects it must clear it first.
std::vector<std::string> finish_order;

// `fields` ties each JSON key to a member. The keys, their order and their types correspond to the
// `kArgs` tables of the tests that bind `slow_handler`.
struct SlowArgs {
    std::string name;
    std::uint64_t ms = 0;
    static constexpr auto fields() {
        return std::tuple{commands::arg("name", &SlowArgs::name),
                          commands::arg("ms", &SlowArgs::ms)};
    }
};

util::Result<std::string> slow_handler(const SlowArgs& args) {
    // Sleeping before taking the lock lets concurrent calls overlap; with the lock held they would
    // finish one after another.
    std::this_thread::sleep_for(std::chrono::milliseconds(args.ms));
    std::lock_guard lock(order_mutex);
    finish_order.push_back(args.name);
    // The result is JSON text, so the name `first` is answered with its quotes, as the
    // expectations below spell out.
    return "\"" + args.name + "\"";
}

TEST(Dispatcher, SpawnedCallsAnswerAsTheyFinishWhileSynchronousOnesAnswerAtOnce) {
    static constexpr app::ArgSpec kArgs[] = {{"name", app::ArgType::Text},
                                             {"ms", app::ArgType::U64}};
    // Static storage keeps the binding and the specs alive for as long as spawned work may use
    // them.
    static const commands::Binding kBinding = commands::bind_command("slow", slow_handler);
    static const app::CommandSpec spawned{"slow", app::Mode::Spawned, kArgs, &kBinding};
    static const app::CommandSpec sync{"slow", app::Mode::Sync, kArgs, &kBinding};

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> answers;
    auto make_call = [&](const char* name, int ms) {
        return platform::CommandCall{"slow", Json{{"name", name}, {"ms", ms}},
                                     [&](util::Result<std::string> r) {
                                         std::lock_guard lock(mutex);
                                         answers.push_back(r.value());
                                         cv.notify_all();
                                     },
                                     std::nullopt};
    };
    // The first call sleeps 600 ms and the second 50 ms, so the one dispatched first finishes
    // last.
    auto first = make_call("first", 600);
    auto second = make_call("second", 50);
    app::dispatch(spawned, first);
    app::dispatch(spawned, second);
    // Both spawned calls returned at once; the synchronous call is answered
    // before dispatch returns.
    auto now = make_call("sync", 0);
    app::dispatch(sync, now);
    {
        // One answer here shows that neither spawned call blocked `dispatch`. The 50 ms of
        // `second` is the margin for this check, so shortening it makes the test tighter. The
        // inner scope releases the mutex before it is locked again below.
        std::lock_guard lock(mutex);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], "\"sync\"");
    }
    std::unique_lock lock(mutex);
    // Waiting for all three also keeps the captured locals alive until the last callback has
    // stored its answer.
    cv.wait(lock, [&] { return answers.size() == 3; });
    EXPECT_EQ(answers, (std::vector<std::string>{"\"sync\"", "\"second\"", "\"first\""}));
}

TEST(Dispatcher, ArgumentErrorsAreAnsweredOnceAndTheHandlerDoesNotRun) {
    static constexpr app::ArgSpec kArgs[] = {{"name", app::ArgType::Text},
                                             {"ms", app::ArgType::U64}};
    static const commands::Binding kBinding = commands::bind_command("slow", slow_handler);
    static const app::CommandSpec spawned{"slow", app::Mode::Spawned, kArgs, &kBinding};
    {
        // Other tests using `slow_handler` leave their names here, which would spoil the emptiness
        // check at the end.
        std::lock_guard lock(order_mutex);
        finish_order.clear();
    }
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::string message;
    // `name` is missing while `ms` is valid, so a handler that ran regardless would sleep just 1
    // ms and record itself well within the pause below.
    platform::CommandCall bad{"slow", Json{{"ms", 1}},
                              [&](util::Result<std::string> r) {
                                  std::lock_guard lock(mutex);
                                  ++count;
                                  message = r.error().message();
                                  cv.notify_all();
                              },
                              std::nullopt};
    app::dispatch(spawned, bad);
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return count > 0; });
    // A second callback would need this mutex to raise `count`; holding it through the pause would
    // hide a duplicate answer.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(message, "invalid args `name` for command `slow`: missing field `name`");
    std::lock_guard order_lock(order_mutex);
    EXPECT_TRUE(finish_order.empty());
}

}  // namespace
