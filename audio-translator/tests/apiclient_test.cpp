// The client against the local cloud service, over real sockets on a real main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <camera/guards.hpp>

#include "apiclient.hpp"
#include "case_name.hpp"
#include "cloud_service.hpp"
#include "files.hpp"
#include "log_capture.hpp"
#include "main_context.hpp"
#include "translator_error.hpp"

namespace {

using namespace translator_test;
using testsupport::CaseName;
using testsupport::PrintTo;
using testsupport::read_file;
using testsupport::write_file;

using BytesPtr = camera::Owned<GBytes, g_bytes_unref>;

// Sent by the create and translate helpers unless a test passes another one, and searched for in
// the log after each test of the fixture.
const char *const kToken = "tok-5ecret-9f8e7d6c";

// What one operation delivered to its callback.
struct Completion {
  bool done = false;
  // An own reference, so that a test can call the finish function after the callback has returned;
  // null until then.
  GAsyncResult *result = nullptr;
  GCancellable *cancel_before_finish = nullptr;  // cancelled inside the callback

  ~Completion() { g_clear_object(&result); }
};

// Only records the result. Finishing is left to the test, which can then check the value and the
// error outside the callback.
void on_complete(GObject *, GAsyncResult *result, gpointer user_data) {
  auto *completion = static_cast<Completion *>(user_data);
  if (completion->cancel_before_finish)
    g_cancellable_cancel(completion->cancel_before_finish);
  completion->result = G_ASYNC_RESULT(g_object_ref(result));
  completion->done = true;
}

// Runs the default main context until every completion is done or the time is up (past
// the client's own 30-second limit, which one test waits for).
bool run_until_done(std::vector<Completion *> completions, guint seconds = 45) {
  // The main context has to be iterated here, since the client delivers its callbacks through it;
  // waiting without iterating would never see one.
  return translator_test::iterate_until(
      [&] {
        for (auto *completion : completions)
          if (!completion->done)
            return false;
        return true;
      },
      std::chrono::seconds(seconds));
}

// Lets a failure message be built even when the call set no error.
std::string describe(const GError *error) { return error ? error->message : "no error"; }

// Empty bytes may come with a null data pointer; the range is then null to null and gives an empty
// vector.
std::vector<guint8> to_vector(GBytes *bytes) {
  gsize size = 0;
  const auto *data = static_cast<const guint8 *>(g_bytes_get_data(bytes, &size));
  return std::vector<guint8>(data, data + size);
}

// g_bytes_new copies the data, so the vector may go before the bytes do.
GBytes *to_bytes(const std::vector<guint8> &data) { return g_bytes_new(data.data(), data.size()); }

// Gives each test a client of its own and a log capture, and keeps the last id, reply and error,
// so that tests can compare pointers without releasing anything.
class ApiClientTest : public testing::Test {
protected:
  void TearDown() override {
    // Whatever happened, the token never reached a log line, debug level included.
    EXPECT_EQ(log_.find(kToken), "");
  }

  // Creates a session and waits for the id (null with error_ set on failure).
  const char *create(const std::string &endpoint, GBytes *audio, const char *token = kToken) {
    // The callback writes into this local through its address, so the method waits for completion
    // before it goes out of scope.
    Completion completion;
    apiclient_session_create(client_.get(), endpoint.c_str(), "de-DE", token, audio, nullptr,
                             on_complete, &completion);
    EXPECT_TRUE(run_until_done({&completion}));
    // The member owns the id; the pointer returned is good until the next create or the end of the
    // test. Without a result there is nothing to finish, and a null result would abort.
    session_id_.reset(completion.result
                          ? apiclient_session_create_finish(completion.result, camera::out(error_))
                          : nullptr);
    return session_id_.get();
  }

  // Works as create does: waits, finishes into reply_ and returns a borrowed pointer, null with
  // error_ set on failure. The token is fixed to kToken here.
  GBytes *translate(const std::string &endpoint, const char *session_id, GBytes *audio) {
    Completion completion;
    apiclient_translate(client_.get(), endpoint.c_str(), kToken, session_id, audio, nullptr,
                        on_complete, &completion);
    EXPECT_TRUE(run_until_done({&completion}));
    reply_.reset(completion.result
                     ? apiclient_translate_finish(completion.result, camera::out(error_))
                     : nullptr);
    return reply_.get();
  }

  // Declared before the client, so the capture is in place when the client is made and is
  // destroyed after it.
  testsupport::LogCapture log_;
  camera::Owned<ApiClient, apiclient_free> client_{apiclient_new()};
  camera::ErrorPtr error_;
  camera::TextPtr session_id_;
  BytesPtr reply_;
};

// Takes one session through both requests and checks each side: what the caller gets back, and
// what the service saw of method, path, headers and body.
TEST_F(ApiClientTest, CreatesSessionAndTranslatesRecording) {
  CloudService cloud;
  const auto recent = make_adts_recording(20), recording = make_adts_recording(8);
  BytesPtr recent_bytes(to_bytes(recent));
  BytesPtr recording_bytes(to_bytes(recording));

  const char *id = create(cloud.url() + "/v1", recent_bytes.get());
  ASSERT_NE(id, nullptr) << describe(error_.get());
  GBytes *reply = translate(cloud.url() + "/v1", id, recording_bytes.get());
  ASSERT_NE(reply, nullptr) << describe(error_.get());

  const std::string wav = read_file(cloud.dir() + "/reply.wav");
  ASSERT_FALSE(wav.empty());
  // Compared inside EXPECT_TRUE, so that a failure reports the two sizes rather than audio bytes.
  EXPECT_TRUE(to_vector(reply) == std::vector<guint8>(wav.begin(), wav.end()))
      << "reply of " << g_bytes_get_size(reply) << " bytes, expected " << wav.size();

  const auto requests = cloud.requests();
  // Fatal on a mismatch, because the next line indexes both requests.
  ASSERT_EQ(requests.size(), 2u);
  const auto &created = requests[0], &translated = requests[1];
  EXPECT_EQ(created.method, "POST");
  EXPECT_EQ(created.path, "/v1/sessions");
  EXPECT_EQ(created.headers.at("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(created.headers.at("x-primary-language"), "de-DE");
  EXPECT_EQ(created.headers.at("content-type"), "audio/aac");
  EXPECT_EQ(created.body_length, static_cast<int64_t>(recent.size()));
  EXPECT_TRUE(created.adts);

  EXPECT_EQ(translated.method, "POST");
  EXPECT_EQ(translated.path, std::string("/v1/sessions/") + id + "/translate");
  EXPECT_EQ(translated.headers.at("authorization"), std::string("Bearer ") + kToken);
  // The language belongs to the create request alone; the translate request names its session in
  // the path instead.
  EXPECT_FALSE(translated.has_header("x-primary-language"));
  EXPECT_EQ(translated.headers.at("content-type"), "audio/aac");
  EXPECT_EQ(translated.body_length, static_cast<int64_t>(recording.size()));
  EXPECT_TRUE(translated.adts);

  EXPECT_TRUE(log_.has(G_LOG_LEVEL_MESSAGE,
                       std::string("Sending translation request for session: '") + id + "'"));
  EXPECT_EQ(cloud.stop(), 0);
}

// Starts a second create before the first is answered. Both must complete with an id of their own,
// which shows that the client keeps no single slot for the request in progress.
TEST_F(ApiClientTest, ServesOutstandingRequestsTogether) {
  CloudService cloud;
  Completion first, second;
  apiclient_session_create(client_.get(), cloud.url().c_str(), "en", kToken, nullptr, nullptr,
                           on_complete, &first);
  apiclient_session_create(client_.get(), cloud.url().c_str(), "fr", kToken, nullptr, nullptr,
                           on_complete, &second);
  ASSERT_TRUE(run_until_done({&first, &second}));
  camera::TextPtr first_id(apiclient_session_create_finish(first.result, camera::out(error_)));
  ASSERT_NE(first_id.get(), nullptr) << describe(error_.get());
  camera::TextPtr second_id(apiclient_session_create_finish(second.result, camera::out(error_)));
  ASSERT_NE(second_id.get(), nullptr) << describe(error_.get());
  EXPECT_STRNE(first_id.get(), second_id.get());
  EXPECT_EQ(cloud.requests().size(), 2u);
}

struct EndpointCase {
  const char *name;
  const char *suffix;  // appended to the service's URL
  // The path the service should see for the create request; the translate path is this with the id
  // and "/translate" added.
  const char *create_path;
};

class ApiClientEndpoint : public ApiClientTest, public testing::WithParamInterface<EndpointCase> {};

// The endpoint is concatenated as given: a trailing slash doubles.
TEST_P(ApiClientEndpoint, ConcatenatesPathsAsGiven) {
  CloudService cloud;
  const std::string endpoint = cloud.url() + GetParam().suffix;
  BytesPtr audio(to_bytes(make_adts_recording(2)));
  const char *id = create(endpoint, audio.get());
  ASSERT_NE(id, nullptr) << describe(error_.get());
  ASSERT_NE(translate(endpoint, id, audio.get()), nullptr) << describe(error_.get());

  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, GetParam().create_path);
  // For the trailing_slash case, "/api/" and "/sessions" join to "/api//sessions", and the
  // translate request must carry the same double slash.
  EXPECT_EQ(requests[1].path, std::string(GetParam().create_path) + "/" + id + "/translate");
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiClientEndpoint,
                         testing::Values(EndpointCase{"bare", "", "/sessions"},
                                         EndpointCase{"prefix", "/api/v2", "/api/v2/sessions"},
                                         EndpointCase{"trailing_slash", "/api/", "/api//sessions"}),
                         CaseName());

struct CreateBodyCase {
  const char *name;
  bool empty_bytes;  // else no bytes at all
  // Null means no token, for which the request must go out without an authorization header.
  const char *token;
};

class ApiClientCreateWithoutAudio : public ApiClientTest,
                                    public testing::WithParamInterface<CreateBodyCase> {};

// Null audio and empty bytes must look the same to the service: a body of length 0 and no content
// type, while the language header is still there.
TEST_P(ApiClientCreateWithoutAudio, SendsNoBodyButTheHeaders) {
  CloudService cloud;
  BytesPtr empty(g_bytes_new(nullptr, 0));
  ASSERT_NE(create(cloud.url(), GetParam().empty_bytes ? empty.get() : nullptr, GetParam().token),
            nullptr)
      << describe(error_.get());
  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body_length, 0);
  EXPECT_FALSE(requests[0].has_header("content-type"));
  EXPECT_EQ(requests[0].headers.at("x-primary-language"), "de-DE");
  if (GetParam().token)
    EXPECT_EQ(requests[0].headers.at("authorization"), std::string("Bearer ") + kToken);
  else
    EXPECT_FALSE(requests[0].has_header("authorization"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiClientCreateWithoutAudio,
                         testing::Values(CreateBodyCase{"null_audio", false, kToken},
                                         CreateBodyCase{"empty_audio", true, kToken},
                                         CreateBodyCase{"no_token", true, nullptr}),
                         CaseName());

// A 204 is a success without audio, so the result is an empty bytes object and not null. The
// difference matters to callers, which read null as a failure.
TEST_F(ApiClientTest, NoContentReplyGivesEmptyBytes) {
  CloudService cloud({"--translate-status", "204"});
  BytesPtr audio(to_bytes(make_adts_recording(3)));
  const char *id = create(cloud.url(), nullptr);
  ASSERT_NE(id, nullptr) << describe(error_.get());
  GBytes *reply = translate(cloud.url(), id, audio.get());
  ASSERT_NE(reply, nullptr) << describe(error_.get());
  EXPECT_EQ(g_bytes_get_size(reply), 0u);
}

// One refused request: how to start the service, which of the two calls fails, and what the error
// and the log must then say.
struct HttpFailureCase {
  const char *name;
  std::vector<std::string> options;
  // True when create is to fail; otherwise create must succeed first, and translate is the call
  // that fails.
  bool fails_on_create;
  const char *message;
  // The whole expected debug line, response body included; the error message itself holds only the
  // status.
  const char *debug_line;
  const char *token = "";  // the token the service insists on (none: any)
};

class ApiClientHttpFailure : public ApiClientTest,
                             public testing::WithParamInterface<HttpFailureCase> {};

// Shows the split between the two reports: the caller gets TRANSLATOR_ERROR_HTTP with the bare
// status, and the body goes to the debug log, with the bearer token masked.
TEST_P(ApiClientHttpFailure, ReportsStatusAndLogsBody) {
  const auto &c = GetParam();
  CloudService cloud(c.options, c.token);
  BytesPtr audio(to_bytes(make_adts_recording(3)));
  const char *id = create(cloud.url(), audio.get());
  if (!c.fails_on_create) {
    ASSERT_NE(id, nullptr) << describe(error_.get());
    EXPECT_EQ(translate(cloud.url(), id, audio.get()), nullptr);
  } else {
    EXPECT_EQ(id, nullptr);
  }
  ASSERT_NE(error_, nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_HTTP));
  EXPECT_STREQ(error_->message, c.message);
  EXPECT_TRUE(log_.has(G_LOG_LEVEL_DEBUG, c.debug_line)) << c.debug_line;
}

// In create_401 the service insists on "another" while create sends kToken, and the logged body
// must show asterisks in its place. The 302 case shows that a redirect status is reported as a
// failure like the 4xx and 5xx ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiClientHttpFailure,
    testing::Values(
        HttpFailureCase{
            "create_401",
            {},
            true,
            "HTTP 401",
            R"(HTTP request failed: {"error": "invalid or missing bearer token", "authorization": "Bearer ********"})",
            "another"},
        HttpFailureCase{"create_503",
                        {"--create-status", "503"},
                        true,
                        "HTTP 503",
                        R"(HTTP request failed: {"error": "session not created"})"},
        HttpFailureCase{"translate_401",
                        {"--translate-status", "401"},
                        false,
                        "HTTP 401",
                        R"(HTTP request failed, response: {"error": "translation failed"})"},
        HttpFailureCase{"translate_302",
                        {"--translate-status", "302"},
                        false,
                        "HTTP 302",
                        R"(HTTP request failed, response: {"error": "translation failed"})"}),
    CaseName());

// A token that the mask itself contains is masked once, not forever.
TEST_F(ApiClientTest, MasksATokenMadeOfMaskCharacters) {
  // The token "**" is replaced by eight asterisks, which contain "**" again. A search that went
  // back over the inserted text would not end, or would make the mask longer than the eight
  // expected below.
  CloudService cloud({}, "another");
  EXPECT_EQ(create(cloud.url(), nullptr, "**"), nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_HTTP))
      << describe(error_.get());
  EXPECT_TRUE(log_.has(
      G_LOG_LEVEL_DEBUG,
      R"(HTTP request failed: {"error": "invalid or missing bearer token", "authorization": "Bearer ********"})"));
}

// A success status is not enough: without the id no translate request could be addressed, so the
// reply counts as a protocol error and not an HTTP one.
TEST_F(ApiClientTest, CreateWithoutSessionIdHeaderFails) {
  CloudService cloud({"--no-session-id"});
  EXPECT_EQ(create(cloud.url(), nullptr), nullptr);
  ASSERT_NE(error_, nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_PROTOCOL));
  EXPECT_STREQ(error_->message, "No x-session-id header in response");
  // One request only: the client does not repeat a failed create by itself, and retrying is left
  // to the session controller.
  EXPECT_EQ(cloud.requests().size(), 1u);
}

struct SessionIdCase {
  const char *name;
  const char *session_id;
};

class ApiClientBadSessionId : public ApiClientTest,
                              public testing::WithParamInterface<SessionIdCase> {};

// The id would become part of the translate request's path; one that could change what the
// path addresses fails the create request instead.
TEST_P(ApiClientBadSessionId, FailsTheCreateRequest) {
  // The service is told which id to hand out, so each case puts one unacceptable value into an
  // otherwise good response.
  CloudService cloud({"--session-id", GetParam().session_id});
  EXPECT_EQ(create(cloud.url(), nullptr), nullptr);
  ASSERT_NE(error_, nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_PROTOCOL));
  EXPECT_STREQ(error_->message,
               "Invalid x-session-id header in response: empty, or holding '/', '?', '#', '%', "
               "white space or a control character");
}

// The empty id is a header that is present without a value, unlike the missing header tested
// above. In the delete case the literal is split because a hex escape takes every hex digit that
// follows: "\x7f1" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiClientBadSessionId,
    testing::Values(SessionIdCase{"empty", ""}, SessionIdCase{"parent", "../../admin"},
                    SessionIdCase{"query", "s1?debug=1"}, SessionIdCase{"fragment", "s1#x"},
                    SessionIdCase{"escape", "s1%2F..%2Fadmin"}, SessionIdCase{"space", "s 1"},
                    SessionIdCase{"tab", "s\t1"},
                    SessionIdCase{"delete", "s\x7f"
                                            "1"}),
    CaseName());

// The other side of the check: punctuation outside the refused set must come back exactly as sent,
// neither rejected nor escaped.
TEST_F(ApiClientTest, SessionIdOfOtherTextIsKept) {
  CloudService cloud({"--session-id", "Sess-1_.~!$&'()*+,;=:@", "--any-session"});
  ASSERT_NE(create(cloud.url(), nullptr), nullptr) << describe(error_.get());
  EXPECT_STREQ(session_id_.get(), "Sess-1_.~!$&'()*+,;=:@");
}

struct CancelCase {
  const char *name;
  // True for a translate request, false for a session create.
  bool translate;
  bool after_response;  // cancelled in the callback, just before finishing; else before sending
};

class ApiClientCancel : public ApiClientTest, public testing::WithParamInterface<CancelCase> {};

// Cancelling must win at both ends of a request's life. Before sending, it stops the request;
// after the response, the finish function must still return null with the cancelled error, though
// an answer had arrived.
TEST_P(ApiClientCancel, DeliversCancelledError) {
  CloudService cloud({"--any-session"});
  BytesPtr audio(to_bytes(make_adts_recording(3)));
  camera::ObjectPtr<GCancellable> cancellable(g_cancellable_new());
  Completion completion;
  // The completion only borrows the cancellable, which is declared before it and so outlives it.
  if (GetParam().after_response)
    completion.cancel_before_finish = cancellable.get();
  if (GetParam().translate)
    apiclient_translate(client_.get(), cloud.url().c_str(), kToken, "s-1", audio.get(),
                        cancellable.get(), on_complete, &completion);
  else
    apiclient_session_create(client_.get(), cloud.url().c_str(), "en", kToken, audio.get(),
                             cancellable.get(), on_complete, &completion);
  // The main context has not run since the call, so the request is cancelled before anything was
  // sent.
  if (!GetParam().after_response)
    g_cancellable_cancel(cancellable.get());
  ASSERT_TRUE(run_until_done({&completion}));

  if (GetParam().translate)
    EXPECT_EQ(apiclient_translate_finish(completion.result, camera::out(error_)), nullptr);
  else
    EXPECT_EQ(apiclient_session_create_finish(completion.result, camera::out(error_)), nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
      << describe(error_.get());
  // Only a request cancelled before it went out never reaches the service.
  EXPECT_EQ(cloud.requests().size(), GetParam().after_response ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiClientCancel,
                         testing::Values(CancelCase{"create_before_send", false, false},
                                         CancelCase{"create_after_response", false, true},
                                         CancelCase{"translate_before_send", true, false},
                                         CancelCase{"translate_after_response", true, true}),
                         CaseName());

class ApiClientInvalidUrl : public ApiClientTest,
                            public testing::WithParamInterface<const char *> {};

// An unusable URL is reported through the callback like any other failure, so callers need only
// one error path. No service is started, since nothing should be sent.
TEST_P(ApiClientInvalidUrl, CompletesLaterWithProtocolError) {
  BytesPtr audio(to_bytes(make_adts_recording(1)));
  Completion created, translated;
  apiclient_session_create(client_.get(), GetParam(), "en", kToken, audio.get(), nullptr,
                           on_complete, &created);
  apiclient_translate(client_.get(), GetParam(), kToken, "s-1", audio.get(), nullptr, on_complete,
                      &translated);
  // Never from within the call: the caller's state may not be ready for its callback yet.
  EXPECT_FALSE(created.done);
  EXPECT_FALSE(translated.done);
  ASSERT_TRUE(run_until_done({&created, &translated}));

  EXPECT_EQ(apiclient_session_create_finish(created.result, camera::out(error_)), nullptr);
  ASSERT_NE(error_, nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_PROTOCOL));
  EXPECT_STREQ(error_->message, "Invalid endpoint URL");
  // Emptied so that the checks below judge the second call by its own error.
  error_.reset();
  EXPECT_EQ(apiclient_translate_finish(translated.result, camera::out(error_)), nullptr);
  ASSERT_NE(error_, nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_PROTOCOL));
  EXPECT_STREQ(error_->message, "Invalid endpoint URL");
  // Rejected quietly: no critical from the HTTP library either.
  EXPECT_EQ(log_.find("assertion"), "");
}

// In order: an empty string, no scheme, no host, a port without a host, and an IPv6 bracket that
// is never closed.
INSTANTIATE_TEST_SUITE_P(Cases, ApiClientInvalidUrl,
                         testing::Values("", "cloud.example/v1", "http://", "https://:8443/v1",
                                         "http://[::1/v1"));

// The error must keep GIO's domain and code, not be wrapped in the translator's own domain, so
// that callers can tell a refused connection from a bad answer.
TEST_F(ApiClientTest, ConnectionRefusedIsPassedOnUnchanged) {
  std::string url;
  {
    // The service exists only inside this block; once it is gone, the address in url is one where
    // nothing listens.
    CloudService cloud;
    url = cloud.url();
  }
  EXPECT_EQ(create(url, nullptr), nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED))
      << describe(error_.get());
}

// Checks the client's configured limit of 30 seconds by value, then lowers it to 1 to see a
// timeout happen.
TEST_F(ApiClientTest, SilentServiceTimesOut) {
  CloudService cloud({"--silent-seconds", "60"});
  EXPECT_EQ(soup_session_get_timeout(client_->session), 30u);
  // The same session, with a shorter inactivity limit so the test need not wait 30 s.
  soup_session_set_timeout(client_->session, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(create(cloud.url(), nullptr), nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      << describe(error_.get());
  // Well under the 60 seconds the service stays silent, so it must be the client's limit that
  // ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The request did reach the service, so the timeout was in waiting for the answer, not in
  // connecting.
  EXPECT_EQ(cloud.requests().size(), 1u);
  // The service stops at once, even with a request still held.
  EXPECT_EQ(cloud.stop(), 0);
}

// The real limit, once: about 30 seconds of a silent service.
TEST_F(ApiClientTest, SlowSilentServiceTimesOutAfterThirtySeconds) {
  // Silent for twice the client's limit, so the client gives up first.
  CloudService cloud({"--silent-seconds", "60"});
  const auto start = std::chrono::steady_clock::now();
  BytesPtr audio(to_bytes(make_adts_recording(1)));
  EXPECT_EQ(translate(cloud.url(), "s-1", audio.get()), nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(g_error_matches(error_.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      << describe(error_.get());
  // One second of slack below the 30-second limit; the upper bound of 45 is also how long
  // run_until_done waits.
  EXPECT_GE(waited, std::chrono::seconds(29));
  EXPECT_LT(waited, std::chrono::seconds(45));
}

// The certificate of the local service is not one the client accepts, so the handshake must fail
// before any request is sent.
TEST_F(ApiClientTest, RefusesUntrustedCertificate) {
  CloudService cloud({"--tls"});
  // rfind from position 0 matches only at the start. Without this check, a service running on
  // plain HTTP would make the test meaningless.
  ASSERT_EQ(cloud.url().rfind("https://", 0), 0u);
  EXPECT_EQ(create(cloud.url(), nullptr), nullptr);
  EXPECT_TRUE(g_error_matches(error_.get(), G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
      << describe(error_.get());
  // Nothing, the token least of all, went to the unverified peer.
  EXPECT_TRUE(cloud.requests().empty());
}

// One call with missing arguments. Each flag says whether the argument is given; false passes null
// in its place.
struct PreconditionCase {
  const char *name;
  bool translate;
  // The last two stand for different arguments: language and callback for a create, session id and
  // audio for a translate.
  bool client, endpoint, language_or_session, callback_or_audio;
  const char *expression;
};

class ApiClientPrecondition : public ApiClientTest,
                              public testing::WithParamInterface<PreconditionCase> {};

// A null where one is not allowed is a programming error, so it gives a GLib critical and no
// callback at all, unlike an invalid URL, which completes with an error.
TEST_P(ApiClientPrecondition, LogsCriticalAndNeverCallsBack) {
  const auto &c = GetParam();
  BytesPtr audio(to_bytes(make_adts_recording(1)));
  Completion completion;
  ApiClient *client = c.client ? client_.get() : nullptr;
  // Only has to be non-null: the call is refused before any connection is tried.
  const char *endpoint = c.endpoint ? "http://127.0.0.1:9" : nullptr;
  if (c.translate)
    apiclient_translate(client, endpoint, kToken, c.language_or_session ? "s-1" : nullptr,
                        c.callback_or_audio ? audio.get() : nullptr, nullptr, on_complete,
                        &completion);
  else
    apiclient_session_create(client, endpoint, c.language_or_session ? "en" : nullptr, kToken,
                             audio.get(), nullptr, c.callback_or_audio ? on_complete : nullptr,
                             &completion);
  EXPECT_NE(log_.find(std::string("assertion '") + c.expression + "' failed"), "");
  // Twenty turns that do not block give a callback queued by mistake the chance to run before the
  // check.
  for (int i = 0; i < 20; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(completion.done);
}

// Several rows leave out the next argument as well, which fixes the order of the checks:
// create_client also lacks the endpoint, yet the critical must name the client. In create_language
// the callback is missing too, and the language is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiClientPrecondition,
    testing::Values(
        PreconditionCase{"create_client", false, false, false, true, true, "client != NULL"},
        PreconditionCase{"create_endpoint", false, true, false, false, true, "endpoint != NULL"},
        PreconditionCase{"create_language", false, true, true, false, false,
                         "wearer_language != NULL"},
        PreconditionCase{"create_callback", false, true, true, true, false, "callback != NULL"},
        PreconditionCase{"translate_client", true, false, true, true, true, "client != NULL"},
        PreconditionCase{"translate_endpoint", true, true, false, false, true, "endpoint != NULL"},
        PreconditionCase{"translate_session", true, true, true, false, false, "session_id != NULL"},
        PreconditionCase{"translate_audio", true, true, true, true, false, "audio_data != NULL"}),
    CaseName());

// GLib's rule is that an error must be unset when it is passed in. Breaking it must cost the
// caller nothing: the earlier error stays in place and the result is not used up.
TEST_F(ApiClientTest, FinishWithErrorAlreadySetIsRefused) {
  CloudService cloud;
  Completion completion;
  apiclient_session_create(client_.get(), cloud.url().c_str(), "en", kToken, nullptr, nullptr,
                           on_complete, &completion);
  ASSERT_TRUE(run_until_done({&completion}));
  camera::ErrorPtr earlier(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "earlier"));
  // A plain pointer, so that the test sees whether the call replaced the error.
  GError *err = earlier.get();
  // The refusal has to come before the id is taken out of the result, or the second finish below
  // would have none to return.
  EXPECT_EQ(apiclient_session_create_finish(completion.result, &err), nullptr);
  EXPECT_EQ(err, earlier.get());
  EXPECT_NE(log_.find("assertion 'err == NULL || *err == NULL' failed"), "");
  // The result is still there for a proper finish.
  camera::TextPtr id(apiclient_session_create_finish(completion.result, camera::out(error_)));
  EXPECT_NE(id.get(), nullptr);
}

// A null result aborts instead of returning an error. It needs neither client nor service, hence
// no fixture.
TEST(ApiClientFinishDeathTest, NullResultAborts) {
  // The threadsafe style runs the test program afresh for the dying statement instead of only
  // forking, so threads left by earlier tests cannot disturb the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  camera::ErrorPtr error;
  // The last argument is matched against what the child writes to stderr, so the abort must come
  // from the type check and not from some other crash.
  EXPECT_DEATH(apiclient_session_create_finish(nullptr, camera::out(error)), "G_IS_TASK");
  EXPECT_DEATH(apiclient_translate_finish(nullptr, camera::out(error)), "G_IS_TASK");
}

}  // namespace
