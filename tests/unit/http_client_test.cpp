/*
 * Drives the HTTP client against servers that run inside the test process on loopback. Handlers
 * answer on server threads while send blocks the test, so where the order of the two sides matters
 * a promise, a condition variable or a gate ties them together. Statuses such as 404 come back as
 * ordinary responses, while broken, refused, aborted or oversized transfers surface as HttpError,
 * whose kind or message is then checked. The stall test changes a limit shared by later requests
 * and has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <atomic>
#include <future>

#include "platform/http.h"
#include "platform/text.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

TEST(HttpClientTest, GetFollowsRedirectAndReportsHead) {
  test::LocalHttpServer fake;
  fake.server().Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/end", 302); });
  fake.server().Get("/end", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("hello " + req.get_header_value("X-Test"), "text/plain");
  });
  fake.start();
  HttpClient client;
  HttpRequest request;
  request.url = fake.url() + "/start";
  request.headers = {{"X-Test", "there"}};
  // The echoed text proves that X-Test was sent again on the request after the redirect. Its
  // length, 6 for "hello " plus 5 for "there", is the 11 expected as content length.
  auto response = client.send(request);
  EXPECT_EQ(response.head.status, 200);
  EXPECT_EQ(response.body, "hello there");
  EXPECT_EQ(response.head.content_length, 11u);
  // The lookup uses lower case on purpose: header names have to match whatever their case.
  EXPECT_EQ(response.head.header("content-type"), "text/plain");
  EXPECT_EQ(response.head.url, fake.url() + "/end");
}

TEST(HttpClientTest, ConnectionRefusedThrows) {
  HttpClient client;
  HttpRequest request;
  // Nothing is expected to listen on port 1, so the connection attempt fails at once and no server
  // is needed.
  request.url = "http://127.0.0.1:1/";
  EXPECT_THROW(client.send(request), HttpError);
}

TEST(HttpClientTest, HeadArrivesBeforeTheBodyIsSent) {
  // The server holds the body back until the client has seen the head (or 5 s have passed).
  std::promise<void> head_seen;
  auto head_seen_future = head_seen.get_future().share();
  std::atomic<bool> body_sent{false};
  test::LocalHttpServer fake;
  fake.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // The shared future is copied when a request arrives, so the provider waits on the promise of
    // the current round even though the outer variable is replaced for the next one.
    res.set_chunked_content_provider("text/plain", [&, head_seen_future](size_t, httplib::DataSink& sink) {
      head_seen_future.wait_for(std::chrono::seconds(5));
      // Set before the write, so the client cannot receive body bytes while the flag still reads
      // false. If the client reported the head only together with the body, the 5 s wait would run
      // out, the flag would be true and head_before_body would stay false.
      body_sent = true;
      sink.write("body", 4);
      sink.done();
      return true;
    });
  });
  fake.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/slow", 302); });
  fake.start();
  HttpClient client;
  for (const char* path : {"/slow", "/moved"}) {
    body_sent = false;
    // A promise can be fulfilled once, so each path needs a new one, and a new future taken from
    // it, before the request goes out.
    head_seen = std::promise<void>();
    head_seen_future = head_seen.get_future().share();
    int heads = 0;
    bool head_before_body = false;
    HttpRequest request;
    request.url = fake.url() + path;
    request.on_head = [&](const HttpHead& head) {
      ++heads;
      // For /moved the status has to be that of /slow, not the 302. Together with the count of one
      // head this shows that the redirect's own head is not passed to the callback.
      head_before_body = !body_sent && head.status == 200;
      head_seen.set_value();
      return true;
    };
    auto response = client.send(request);
    EXPECT_EQ(heads, 1) << path;
    EXPECT_TRUE(head_before_body) << path;
    EXPECT_EQ(response.body, "body");
  }
}

TEST(HttpClientTest, ReasonPhrases) {
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(401), "401 Unauthorized");
  // A code without a known phrase keeps its number and gets a fixed placeholder instead of
  // failing.
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace kestrune

// Further behaviour of the shared client: redirects, failures, streaming, aborts, TLS peers.
namespace kestrune {
namespace {

using test::LocalHttpServer;

// Something a handler waits for; released by the test (at the latest when it ends).
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns true once the gate is open and false when the limit passes first. The predicate covers
  // both spurious wake-ups and a gate opened before the wait began; as open_ is never reset, later
  // waiters pass straight through.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(HttpClientTest, RedirectToAnotherPortKeepsRequestHeadersAndReportsTheFinalAnswer) {
  // Declared before the first server so that it outlives it: the first server's handler holds a
  // reference to this one and asks for its URL when a request comes in.
  LocalHttpServer second;
  second.server().Get("/end", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("X-Test"), "text/plain");
  });
  second.start();
  LocalHttpServer first;
  first.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hop", "first");
    res.set_redirect(second.url() + "/end", 302);
  });
  first.start();

  HttpClient client;
  HttpRequest request;
  request.url = first.url() + "/start";
  request.headers = {{"User-Agent", "Kestrune-Test/1"}, {"X-Test", "carried"}};
  int heads = 0;
  request.on_head = [&](const HttpHead& head) {
    ++heads;
    EXPECT_EQ(head.status, 200);
    return true;
  };
  auto response = client.send(request);
  EXPECT_EQ(heads, 1);
  // Both the User-Agent and the custom header have to reach the second server, although a
  // different port makes it a different origin.
  EXPECT_EQ(response.body, "Kestrune-Test/1|carried");
  EXPECT_EQ(response.head.url, second.url() + "/end");
  EXPECT_EQ(response.head.header("x-final"), "yes");
  EXPECT_FALSE(response.head.header("X-Hop"));  // only the final answer's headers
}

TEST(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttp) {
  LocalHttpServer fake;
  fake.server().Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/file", 302);
  });
  fake.server().Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/there", 301); });
  fake.start();
  HttpClient client;

  HttpRequest ftp;
  ftp.url = fake.url() + "/ftp";
  // Following redirects is left on here, so it is the ftp target itself that ends the request.
  EXPECT_THROW(client.send(ftp), HttpError);

  HttpRequest stay;
  stay.url = fake.url() + "/here";
  // With following off, the 301 is the final answer, and its Location comes back as the server
  // wrote it, a relative path not resolved against the host.
  stay.follow_redirects = false;
  auto response = client.send(stay);
  EXPECT_EQ(response.head.status, 301);
  EXPECT_EQ(response.head.header("Location"), "/there");

  HttpRequest other_scheme;
  other_scheme.url = "file:///etc/hostname";
  // The scheme is checked on the first URL as well as on redirect targets, so a local file cannot
  // be read through the client.
  EXPECT_THROW(client.send(other_scheme), HttpError);
}

TEST(HttpClientTest, StatusesAreAnswersAndBodiesAreSent) {
  LocalHttpServer fake;
  fake.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nothing here", "text/plain");
  });
  fake.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.get_header_value("Content-Type") + " " + req.body, "text/plain");
  });
  fake.server().Delete("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method, "text/plain");
  });
  fake.start();
  HttpClient client;

  HttpRequest get;
  get.url = fake.url() + "/missing";
  auto missing = client.send(get);
  // An error status does not throw. The caller gets the body too, and has to look at the status
  // itself.
  EXPECT_EQ(missing.head.status, 404);
  EXPECT_EQ(missing.body, "nothing here");

  HttpRequest post;
  post.method = "POST";
  post.url = fake.url() + "/echo";
  post.headers = {{"Content-Type", "application/json"}};
  post.body = R"({"a":1})";
  // The echo joins method, content type and body, so one comparison shows that all three arrived
  // unchanged.
  EXPECT_EQ(client.send(post).body, R"(POST application/json {"a":1})");

  HttpRequest del;
  del.method = "DELETE";
  del.url = fake.url() + "/echo";
  EXPECT_EQ(client.send(del).body, "DELETE");
}

TEST(HttpClientTest, TimeOutEndsTheRequest) {
  Gate gate;
  LocalHttpServer fake;
  fake.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait(std::chrono::seconds(30));
    res.set_content("late", "text/plain");
  });
  fake.start();
  HttpClient client;
  HttpRequest request;
  request.url = fake.url() + "/slow";
  // Far below the handler's 30 s wait, so the client's own limit is what ends the request.
  request.timeout = std::chrono::milliseconds(200);
  try {
    client.send(request);
    ADD_FAILURE() << "no time-out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Timeout);
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  // Locals are destroyed in reverse order, so the server goes before the gate. Opening it here
  // lets the waiting handler finish at once instead of sitting out its 30 s while the server is
  // torn down.
  gate.open();
}

TEST(HttpClientTest, BodyShorterThanAnnouncedIsAnError) {
  LocalHttpServer fake;
  fake.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with the bytes sent so far as offset. The first call, at 0,
    // writes 100 of the announced 1000; the second, at 100, gives up, which leaves the 900 bytes
    // named in the expected error.
    res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // closes the connection
      sink.write(std::string(100, 'x').data(), 100);
      return true;
    });
  });
  fake.start();
  HttpClient client;
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "collected");
    HttpRequest request;
    request.url = fake.url() + "/short";
    std::string got;
    if (streamed) {
      request.on_chunk = [&](std::string_view chunk) {
        got.append(chunk);
        return true;
      };
    }
    try {
      client.send(request);
      ADD_FAILURE() << "a cut-off body was taken for a whole one";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::Other);
      EXPECT_NE(std::string(e.what()).find("900 bytes remaining"), std::string::npos) << e.what();
    }
    if (streamed) {
      // A streaming receiver has already been given the 100 bytes by the time the error is thrown,
      // so a caller must not treat streamed data as complete until send returns.
      EXPECT_EQ(got, std::string(100, 'x'));
    }
  }
}

TEST(HttpClientTest, BodyIsStreamedPieceByPieceAsItArrives) {
  // The server sends the next piece only once the client has handed the previous one to on_chunk, so
  // the body can only complete in time when pieces are delivered as they arrive.
  const std::vector<std::string> pieces = {"alpha ", "beta ", "gamma ", "delta"};
  std::mutex m;
  std::condition_variable cv;
  std::size_t delivered = 0;
  bool in_time = true;
  LocalHttpServer fake;
  fake.server().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        sink.write(pieces[i].data(), pieces[i].size());
        std::unique_lock<std::mutex> lock(m);
        // Piece i counts as delivered when the counter exceeds i, so after "alpha " (i = 0) the
        // wait needs a count of 1. On a time-out the loop goes on regardless, so the response
        // still ends and the test fails on in_time instead of hanging.
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return delivered > i; })) in_time = false;
      }
      sink.done();
      return true;
    });
  });
  fake.start();

  HttpClient client;
  HttpRequest request;
  request.url = fake.url() + "/stream";
  bool head_first = false;
  std::string got;
  request.on_head = [&](const HttpHead& head) {
    head_first = got.empty();
    EXPECT_EQ(head.status, 200);
    // A chunked answer announces no length, and this has to read as absent, not as zero.
    EXPECT_FALSE(head.content_length);
    return true;
  };
  request.on_chunk = [&](std::string_view chunk) {
    got.append(chunk);
    std::lock_guard<std::mutex> lock(m);
    // Recounted from the whole text because a chunk need not match a piece: it may hold half of
    // one or several. With 8 bytes received, "alpha " (6) counts but "alpha beta " (11) does not,
    // so the result is 1.
    delivered = 0;
    std::string so_far;
    for (const auto& p : pieces) {
      so_far += p;
      if (got.size() >= so_far.size()) ++delivered;
    }
    cv.notify_all();
    return true;
  };
  auto response = client.send(request);
  EXPECT_TRUE(head_first);
  EXPECT_TRUE(in_time);
  EXPECT_EQ(got, "alpha beta gamma delta");
  // Bytes handed to on_chunk are not collected a second time in the response.
  EXPECT_TRUE(response.body.empty());
}

TEST(HttpClientTest, CallbacksCanAbortTheTransfer) {
  LocalHttpServer fake;
  fake.server().Get("/body", [](const httplib::Request&, httplib::Response& res) {
    // Large enough that it is unlikely to arrive in one chunk, so a client that ignored the
    // refusal would probably call on_chunk again and break the count of one.
    res.set_content(std::string(256 * 1024, 'x'), "application/octet-stream");
  });
  // With no body there is no chunk callback to stop the transfer, so this path shows that refusing
  // the head alone is enough to make send throw.
  fake.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  fake.start();
  HttpClient client;
  struct Case {
    const char* name;
    const char* path;
    bool refuse_head;
  };
  for (const Case& c : {Case{"head refused", "/body", true}, Case{"chunk refused", "/body", false},
                        Case{"empty answer's head refused", "/empty", true}}) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = fake.url() + c.path;
    int chunks = 0;
    request.on_head = [&](const HttpHead&) { return !c.refuse_head; };
    request.on_chunk = [&](std::string_view) {
      ++chunks;
      return false;
    };
    try {
      client.send(request);
      ADD_FAILURE() << "not aborted";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::Aborted);
      EXPECT_STREQ(e.what(), "the transfer was aborted by its receiver");
    }
    // A refused head means that no chunk is delivered at all; a refused chunk is the last one.
    EXPECT_EQ(chunks, c.refuse_head ? 0 : 1);
  }
}

TEST(HttpClientTest, ReasonPhraseTable) {
  // Phrases are compared letter for letter, including 203 without a hyphen. Unassigned codes such
  // as 306 and out-of-range values such as 0 and 999 share the placeholder.
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {306, "306 <unknown status code>"},
      {0, "0 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [status, line] : cases) EXPECT_EQ(status_line(status), line);
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(499), "<unknown status code>");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A self-signed certificate and its key, written as PEM files into `dir`.
void write_self_signed(const std::filesystem::path& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // ASSERT macros leave just the function they stand in, which is why this helper returns void.
  // After such an exit the calling test carries on, and its own check that the server is valid
  // stops it when the files are missing.
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago to an hour ahead, so that neither expiry nor a small clock difference
  // can be the reason for a refusal.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  // The first -1 lets the library measure the string; the second -1 and the 0 append the entry as
  // a new component of the name.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as issuer makes the certificate self-signed. The name has to be filled in
  // before this copy, and the signature has to come last because it covers the fields set above.
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  FILE* f = std::fopen((dir / "cert.pem").c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen((dir / "key.pem").c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  // The certificate holds its own reference to the key, so both are freed here. The name pointer
  // belongs to the certificate and must not be freed separately.
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(HttpClientTest, TlsPeerWithoutTrustedCertificateIsRefused) {
  test::TempHome home;
  write_self_signed(home.path());
  httplib::SSLServer server((home.path() / "cert.pem").c_str(), (home.path() / "key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // The system picks a free port, and binding before the thread starts makes the number known
  // here. Listening then blocks, hence the separate thread.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The peer itself answers when its certificate is not checked...
  httplib::SSLClient unchecked("127.0.0.1", port);
  // This is the control: since the handshake and handler work here, the failure further down can
  // be put down to the certificate check.
  unchecked.enable_server_certificate_verification(false);
  auto answer = unchecked.Get("/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "ok");

  // ...and the application's client checks it against the system's store.
  HttpClient client;
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  try {
    client.send(request);
    ADD_FAILURE() << "an unchecked peer was trusted";
  } catch (const HttpError& e) {
    // The message has to mention the certificate; a plain connection failure would also throw
    // HttpError and prove nothing about trust.
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  // The listening call returns only once the server is stopped, so joining first would wait for
  // ever.
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace kestrune

// What a peer sends is bounded: a body cap and a stall limit on every request.
namespace kestrune {
namespace {

using test::LocalHttpServer;

TEST(HttpClientBounds, BodiesOverTheCapAreRefusedWhetherCollectedOrStreamed) {
  LocalHttpServer fake;
  fake.server().Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'x'), "text/plain");
  });
  fake.server().Get("/announced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1001, 'x'), "text/plain");
  });
  fake.server().Get("/unannounced", [](const httplib::Request&, httplib::Response& res) {
    // No length is announced, so the client can find out only by counting. Ten pieces of 100 bring
    // the offset to 1000, then min(100, 1001 - 1000) adds one last byte, exactly one over the cap.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 1001) {
        sink.done();
        return true;
      }
      const std::string piece(std::min<std::size_t>(100, 1001 - offset), 'x');
      sink.write(piece.data(), piece.size());
      return true;
    });
  });
  fake.start();
  // Cuts off the scheme and leaves host and port, which is how the error names a peer when the
  // request gives no name for it.
  const std::string host = fake.url().substr(std::string("http://").size());
  struct Case {
    const char* path;
    bool streamed;
    const char* peer;
    std::string error;  // empty: the whole body arrives
  };
  const Case cases[] = {
      {"/exact", false, "", ""},
      {"/exact", true, "", ""},
      {"/announced", false, "", "the server at " + host + " answered with more than 1000 bytes"},
      {"/announced", true, "the test peer", "the test peer answered with more than 1000 bytes"},
      {"/unannounced", false, "the test peer", "the test peer answered with more than 1000 bytes"},
      {"/unannounced", true, "", "the server at " + host + " answered with more than 1000 bytes"},
  };
  HttpClient client;
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = fake.url() + c.path;
    request.max_body_bytes = 1000;
    request.peer = c.peer;
    std::size_t streamed = 0;
    bool head_seen = false;
    // The assignment is also the return value, so the head is noted and accepted in one step.
    request.on_head = [&](const HttpHead&) { return head_seen = true; };
    // Adds up the sizes and accepts a piece as long as the total is above zero. Without this
    // callback the body is collected in the response instead.
    if (c.streamed) request.on_chunk = [&](std::string_view piece) { return (streamed += piece.size()) > 0; };
    try {
      HttpResponse response = client.send(request);
      EXPECT_EQ(c.error, "") << c.path;
      // One of the two terms is zero, depending on whether the body was collected or streamed, so
      // the sum covers both. It also shows that a body of exactly the cap is allowed.
      EXPECT_EQ(response.body.size() + streamed, 1000u) << c.path;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::TooLarge) << c.path;
      EXPECT_EQ(std::string(e.what()), c.error) << c.path;
      // Even when the excess is noticed mid-stream, the receiver is never handed more than the
      // cap.
      EXPECT_LE(streamed, 1000u) << c.path;
      // An announced length over the cap is refused before the receiver sees the head.
      if (std::string(c.path) == "/announced") {
        EXPECT_FALSE(head_seen);
      }
    }
  }

  // A HEAD request's announced length is no body.
  HttpRequest head;
  head.method = "HEAD";
  head.url = fake.url() + "/announced";
  head.max_body_bytes = 10;
  EXPECT_EQ(client.send(head).head.status, 200);
  // 0 means no cap.
  HttpRequest uncapped;
  uncapped.url = fake.url() + "/announced";
  uncapped.max_body_bytes = 0;
  EXPECT_EQ(client.send(uncapped).body.size(), 1001u);
  EXPECT_EQ(HttpRequest{}.max_body_bytes, kDefaultMaxBodyBytes);
}

TEST(HttpClientBounds, AStallEndsTheRequestUnlessBytesKeepComingOrThePeerIsWorking) {
  // Has to come before the requests below are built, because a new request takes its stall limit
  // from this setting, as the next line checks.
  set_outside_stall_limit_for_tests(std::chrono::seconds(2));
  EXPECT_EQ(HttpRequest{}.stall_timeout, std::chrono::seconds(2));
  LocalHttpServer fake;
  // Ten bytes, 200 ms apart: slow, never silent for long.
  fake.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      // Ten sleeps of 200 ms take at least 2 s in total, as long as the limit itself. The request
      // succeeds because the limit measures silence between bytes, not the whole transfer.
      if (offset >= 10) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      sink.write("x", 1);
      return true;
    });
  });
  // Silent for 3 s, then the whole answer.
  fake.server().Get("/late", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    res.set_content("late", "text/plain");
  });
  fake.start();
  HttpClient client;

  HttpRequest trickle;
  trickle.url = fake.url() + "/trickle";
  EXPECT_EQ(client.send(trickle).body, "xxxxxxxxxx");

  int asked = 0;
  HttpRequest working;
  working.url = fake.url() + "/late";
  // Always answers true and counts the calls. The 3 s silence outlasts the 2 s limit, so the
  // client has to ask at least once and then keep waiting.
  working.still_working = [&] { return ++asked > 0; };
  EXPECT_EQ(client.send(working).body, "late");
  EXPECT_GE(asked, 1);

  HttpRequest silent;
  silent.url = fake.url() + "/late";
  silent.peer = "the late peer";
  // The same silence with the opposite answer: once the callback says no, the stall becomes a
  // time-out that names the peer and the limit.
  silent.still_working = [] { return false; };
  try {
    client.send(silent);
    ADD_FAILURE() << "no stall";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Timeout);
    EXPECT_EQ(std::string(e.what()), "the late peer did not answer for 2 s");
  }

  // Without a stall limit the late answer is simply waited for.
  HttpRequest patient;
  patient.url = fake.url() + "/late";
  patient.stall_timeout = std::chrono::seconds(0);
  EXPECT_EQ(client.send(patient).body, "late");
  // Zero removes the override and brings back the 30 s default. Without it, later tests in the
  // same process would run with the short limit.
  set_outside_stall_limit_for_tests(std::chrono::seconds(0));
  EXPECT_EQ(outside_stall_limit(), std::chrono::seconds(30));
}

TEST(HttpClientBounds, SizesAreWrittenInTheLargestWholeUnit) {
  EXPECT_EQ(byte_size_text(1000), "1000 bytes");
  EXPECT_EQ(byte_size_text(64 << 10), "64 KiB");
  EXPECT_EQ(byte_size_text(kDefaultMaxBodyBytes), "8 MiB");
  EXPECT_EQ(byte_size_text(1ull << 30), "1 GiB");
  EXPECT_EQ(byte_size_text(512ull << 30), "512 GiB");
  // 1,049,600 bytes is more than 1 MiB but not a whole number of them, so the text drops to the
  // next unit that divides evenly: 1025 KiB. Nothing is rounded, which is also why 1000 stays in
  // bytes.
  EXPECT_EQ(byte_size_text((1ull << 20) + 1024), "1025 KiB");
}

}  // namespace
}  // namespace kestrune
