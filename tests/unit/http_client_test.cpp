#include <gtest/gtest.h>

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

TEST(HttpClientTest, ReasonPhrases) {
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(401), "401 Unauthorized");
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace kestrune
