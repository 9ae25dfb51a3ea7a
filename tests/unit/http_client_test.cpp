#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/http.h"
#include "support/http_server.h"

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
  auto response = client.send(request);
  EXPECT_EQ(response.head.status, 200);
  EXPECT_EQ(response.body, "hello there");
  EXPECT_EQ(response.head.content_length, 11u);
  EXPECT_EQ(response.head.header("content-type"), "text/plain");
  EXPECT_EQ(response.head.url, fake.url() + "/end");
}

TEST(HttpClientTest, ConnectionRefusedThrows) {
  HttpClient client;
  HttpRequest request;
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
    res.set_chunked_content_provider("text/plain", [&, head_seen_future](size_t, httplib::DataSink& sink) {
      head_seen_future.wait_for(std::chrono::seconds(5));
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
    head_seen = std::promise<void>();
    head_seen_future = head_seen.get_future().share();
    int heads = 0;
    bool head_before_body = false;
    HttpRequest request;
    request.url = fake.url() + path;
    request.on_head = [&](const HttpHead& head) {
      ++heads;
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
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace kestrune
