// The cache must give what a fresh parse of the bytes on disk gives, whatever
// happened to the files between two calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "html/parse_cache.hpp"

namespace {

namespace fs = std::filesystem;

class ParseCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("parse_cache_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    Write("base.html", "<b>{% block content %}{% endblock %}</b>");
    Write("page.html", "{% block content %}A{{ v }}{% endblock %}");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::trunc) << text;
  }
  std::vector<std::string> Paths(const std::string& page = "page.html") {
    return {(dir_ / "base.html").string(), (dir_ / page).string()};
  }
  // The page as the cache renders it, or the error text.
  std::string Render(const std::string& page = "page.html") {
    auto set = cache_.ParseFiles(Paths(page));
    if (!set) return "error: " + set.error().text();
    auto out = set->Execute({{"v", "<"}});
    return out ? *out : "error: " + out.error().text();
  }

  fs::path dir_;
  html::ParseCache cache_;
};

TEST_F(ParseCacheTest, FollowsEveryEditOfEitherFile) {
  EXPECT_EQ(Render(), "<b>A&lt;</b>");
  EXPECT_EQ(Render(), "<b>A&lt;</b>");
  // Same length, same second: only the bytes tell the versions apart.
  Write("page.html", "{% block content %}B{{ v }}{% endblock %}");
  EXPECT_EQ(Render(), "<b>B&lt;</b>");
  Write("base.html", "<i>{% block content %}{% endblock %}</i>");
  EXPECT_EQ(Render(), "<i>B&lt;</i>");
  // The escaping comes from the new bytes, not the old parse.
  Write("page.html", "{% block content %}<a href=\"{{ v }}\">{% endblock %}");
  EXPECT_EQ(Render(), "<i><a href=\"%3C\"></i>");
}

TEST_F(ParseCacheTest, FailuresAreReportedAndNeverServedFromAnEarlierParse) {
  ASSERT_EQ(Render(), "<b>A&lt;</b>");
  Write("page.html", "\n{% block content %}{{ v {% endblock %}");
  const std::string broken = Render();
  EXPECT_EQ(broken.rfind("error: template: page.html:2: ", 0), 0u) << broken;
  EXPECT_EQ(Render(), broken);
  Write("page.html", "{% block content %}A{{ v }}{% endblock %}");
  EXPECT_EQ(Render(), "<b>A&lt;</b>");

  fs::remove(dir_ / "page.html");
  EXPECT_EQ(Render(), "error: open " + (dir_ / "page.html").string() + ": No such file or directory");
}

TEST_F(ParseCacheTest, KeepsEachListApartAndStaysCorrectPastItsSize) {
  const std::size_t pages = html::ParseCache::kMaxEntries + 8;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < pages; ++i) {
      const std::string name = "p" + std::to_string(i) + ".html";
      if (round == 0) Write(name, "{% block content %}" + std::to_string(i) + "{% endblock %}");
      EXPECT_EQ(Render(name), "<b>" + std::to_string(i) + "</b>") << name;
    }
  }
}

TEST_F(ParseCacheTest, ReadsFilesLargerThanTheirSizeHintAndRefusesOversizedOnes) {
  const std::string big(300000, 'x');
  Write("page.html", "{% block content %}" + big + "{% endblock %}");
  EXPECT_EQ(Render(), "<b>" + big + "</b>");
  Write("page.html", std::string(html::kMaxTemplateBytes + 1, 'x'));
  EXPECT_EQ(Render().rfind("error: read " + (dir_ / "page.html").string() + ": template is larger than", 0),
            0u);
}

}  // namespace
