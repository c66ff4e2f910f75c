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

// The ways an edit reaches the files besides writing them in place.
TEST_F(ParseCacheTest, FollowsEditsThroughLinksRenamesAndARecreatedDirectory) {
  ASSERT_EQ(Render(), "<b>A&lt;</b>");
  // Saved as editors do: a new file renamed over the old one.
  Write("page.new", "{% block content %}B{% endblock %}");
  fs::rename(dir_ / "page.new", dir_ / "page.html");
  EXPECT_EQ(Render(), "<b>B</b>");

  // The page is a link to a file elsewhere, edited there; then the link names another file.
  for (const char* elsewhere : {"one", "two"}) {
    const fs::path target = dir_ / elsewhere / "real.html";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "{% block content %}" << elsewhere << "{% endblock %}";
    fs::remove(dir_ / "page.html");
    fs::create_symlink(target, dir_ / "page.html");
    EXPECT_EQ(Render(), std::string("<b>") + elsewhere + "</b>");
    std::ofstream(target, std::ios::trunc) << "{% block content %}edited " << elsewhere << "{% endblock %}";
    EXPECT_EQ(Render(), std::string("<b>edited ") + elsewhere + "</b>");
  }

  // The whole directory goes, then comes back with other files.
  fs::remove_all(dir_);
  EXPECT_EQ(Render().rfind("error: open ", 0), 0u);
  fs::create_directories(dir_);
  Write("base.html", "<u>{% block content %}{% endblock %}</u>");
  Write("page.html", "{% block content %}C{% endblock %}");
  EXPECT_EQ(Render(), "<u>C</u>");
  Write("page.html", "{% block content %}D{% endblock %}");
  EXPECT_EQ(Render(), "<u>D</u>");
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
