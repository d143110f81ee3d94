// The four built pictures: every place and attribute the screens rely on.
// Positions here are the console's, 1-based column and row.
#include <gtest/gtest.h>

#include <string>

#include "app/app_state.h"
#include "screen/resources.h"

namespace kolt {

namespace {

struct Picture {
  const char* name;
  const ScreenImage& image;
};
const Picture kPictures[] = {
    {"intro", IntroImage}, {"menu", MenuImage}, {"form", FormImage}, {"exit", ExitImage}};

uint8_t Char(const ScreenImage& image, int column, int row) {
  return ImageCells(image)[((row - 1) * 80 + column - 1) * 2];
}
uint8_t Attr(const ScreenImage& image, int column, int row) {
  return ImageCells(image)[((row - 1) * 80 + column - 1) * 2 + 1];
}
std::string Text(const ScreenImage& image, int column, int row, int count) {
  std::string s;
  for (int c = column; c < column + count; ++c) s += static_cast<char>(Char(image, c, row));
  return s;
}
bool Blank(uint8_t c) { return c == ' ' || c == 0 || c == 0xFF; }
bool Block(uint8_t c) { return (c >= 0xB0 && c <= 0xB2) || (c >= 0xDB && c <= 0xDF); }
bool Line(uint8_t c) { return c >= 0xB3 && c <= 0xDA; }
// Visible cells of a rectangle drawn with block or shading characters.
int BlockCells(const ScreenImage& image, int firstRow, int lastRow, int firstColumn = 1,
               int lastColumn = 80) {
  int n = 0;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = firstColumn; c <= lastColumn; ++c)
      n += Block(Char(image, c, r)) && (Attr(image, c, r) & 0x0F) != 0;
  return n;
}
int Colours(const ScreenImage& image, int firstRow, int lastRow) {
  bool seen[16] = {};
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= 80; ++c)
      if (!Blank(Char(image, c, r))) seen[Attr(image, c, r) & 0x0F] = true;
  int n = 0;
  for (bool s : seen) n += s;
  return n;
}
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Rows(const ScreenImage& image, int firstRow, int lastRow) {
  std::string s;
  for (int r = firstRow; r <= lastRow; ++r) s += Text(image, 1, r, 80) + "\n";
  return s;
}

TEST(PicturesTest, HeadersAndSizes) {
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(p.image.size(), 4006u);
    const uint8_t kHeader[6] = {80, 0, 25, 0, 4000 & 0xFF, 4000 >> 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p.image[i], kHeader[i]) << "header byte " << i;
  }
}

TEST(PicturesTest, NoCellBlinks) {
  // Bit 7 blinks on the adapter; none of the art is meant to.
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(p.name);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(ImageCells(p.image)[i * 2 + 1] & 0x80, 0) << "cell " << i;
  }
}

TEST(PicturesTest, MenuRowsBracketsAndHelpLine) {
  const ScreenImage& m = MenuImage;
  for (int i = 1; i <= kRoleCount; ++i) {
    SCOPED_TRACE(i);
    const int row = 10 + i;
    EXPECT_EQ(Text(m, 44, row, 19), RoleTable[i - 1].MenuLabel);
    for (int c = 44; c <= 62; ++c) EXPECT_EQ(Attr(m, c, row), 0x04) << "column " << c;
    EXPECT_EQ(Char(m, 43, row), '[');
    EXPECT_EQ(Attr(m, 43, row), 0x0C);
    EXPECT_EQ(Char(m, 63, row), ']');
    EXPECT_EQ(Attr(m, 63, row), 0x0C);
  }
  const std::string help = "Switch tune with F1 - No Sound with F2";
  EXPECT_EQ(Text(m, 20, 22, static_cast<int>(help.size())), help);
  EXPECT_TRUE(Blank(Char(m, 19, 22)));
  EXPECT_TRUE(Blank(Char(m, 20 + static_cast<int>(help.size()), 22)));
  // Artwork on the left, and a box at the top right around a block logo.
  EXPECT_GE(BlockCells(m, 1, 21, 1, 40), 200) << Rows(m, 1, 25);
  EXPECT_GE(BlockCells(m, 1, 9, 41, 80), 60) << Rows(m, 1, 9);
  int corners = 0;
  for (int r = 1; r <= 9; ++r)
    for (int c = 41; c <= 80; ++c) corners += Char(m, c, r) == 0xDA || Char(m, c, r) == 0xC9;
  EXPECT_EQ(corners, 1) << Rows(m, 1, 9);
}

struct FormField {
  int row;
  const char* label;  // nullptr: a further line of the field above
  int width;
};
const FormField kFormFields[] = {
    {3, "Alias", 30},       {4, "Real Name", 30},           {5, "Country", 30},       {6, "Age", 2},
    {7, "Voice Phone", 15}, {8, "Data Phone", 15},          {9, "Affils", 52},        {10, nullptr, 52},
    {11, nullptr, 52},      {13, "Do You have a BBS ?", 1}, {14, "BBS Name", 30},     {15, "BBS Number", 15},
    {16, "# of Nodes", 2},  {17, "HD Storage", 4},          {18, "Board Affils", 52}, {19, nullptr, 52},
    {20, nullptr, 52},
};

TEST(PicturesTest, FormLabelsAndSlots) {
  const ScreenImage& f = FormImage;
  for (const FormField& field : kFormFields) {
    SCOPED_TRACE(field.row);
    if (field.label) {
      const int n = static_cast<int>(std::string(field.label).size());
      EXPECT_EQ(Text(f, 3, field.row, n), field.label);
      EXPECT_FALSE(std::isalnum(Char(f, 3 + n, field.row))) << "the label ends there";
    } else {
      EXPECT_TRUE(Blank(Char(f, 3, field.row)));
    }
    EXPECT_EQ(Char(f, 24, field.row), '[');
    EXPECT_EQ(Attr(f, 24, field.row), 0x03);
    for (int c = 25; c < 25 + field.width; ++c) {
      EXPECT_EQ(Char(f, c, field.row), 250) << "column " << c;
      EXPECT_EQ(Attr(f, c, field.row), 0x02) << "column " << c;
    }
    EXPECT_EQ(Char(f, 25 + field.width, field.row), ']');
    EXPECT_EQ(Attr(f, 25 + field.width, field.row), 0x03);
  }
  const std::string note = "-  ALL QUESTIONS MUST BE ANSWERED CORRECTLY  -";
  EXPECT_EQ(Text(f, 18, 22, static_cast<int>(note.size())), note);
}

TEST(PicturesTest, FormFrameTitleRoomAndPromptRows) {
  const ScreenImage& f = FormImage;
  // A frame around rows 1-23: its sides are lines all the way, its top and
  // bottom mostly (a title may stand in them).
  for (int r = 1; r <= 23; ++r) {
    EXPECT_TRUE(Line(Char(f, 1, r))) << "left edge, row " << r;
    EXPECT_TRUE(Line(Char(f, 80, r))) << "right edge, row " << r;
  }
  int top = 0, bottom = 0;
  for (int c = 1; c <= 80; ++c) {
    top += Line(Char(f, c, 1));
    bottom += Line(Char(f, c, 23));
  }
  EXPECT_GE(top, 50) << Rows(f, 1, 1);
  EXPECT_GE(bottom, 50) << Rows(f, 23, 23);
  // The role title goes letter-spaced from column 57 of row 2, 22 cells at
  // most, in cyan on the console's black: the picture leaves them blank.
  for (int c = 57; c <= 78; ++c) {
    EXPECT_TRUE(Blank(Char(f, c, 2))) << "column " << c;
    EXPECT_EQ(Attr(f, c, 2) & 0x70, 0) << "column " << c;
  }
  // Rows 24 and 25 carry the confirmation question and are not saved.
  for (int r = 24; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      EXPECT_TRUE(Blank(Char(f, c, r))) << "row " << r << " column " << c;
      EXPECT_EQ(Attr(f, c, r) & 0x70, 0) << "row " << r << " column " << c;
    }
}

TEST(PicturesTest, IntroLogoCaptionAndPromptRow) {
  const ScreenImage& i = IntroImage;
  // The prompt glides over row 25 on the console's black and is never erased.
  for (int c = 1; c <= 80; ++c) {
    EXPECT_TRUE(Blank(Char(i, c, 25))) << "column " << c;
    EXPECT_EQ(Attr(i, c, 25), 0x00) << "column " << c;
  }
  const std::string caption = Upper(Text(i, 1, 22, 80));
  EXPECT_NE(caption.find("KOLT"), std::string::npos) << caption;
  EXPECT_NE(caption.find("OFFICIAL"), std::string::npos) << caption;
  EXPECT_NE(caption.find("APPLICATION GENERATOR"), std::string::npos) << caption;
  // A framed, coloured block logo over rows 1-19; rows 20 and 21 keep apart
  // from it.
  EXPECT_GE(BlockCells(i, 1, 19), 400) << Rows(i, 1, 19);
  EXPECT_GE(Colours(i, 1, 19), 4);
  for (int r = 1; r <= 19; ++r) {
    EXPECT_FALSE(Blank(Char(i, 1, r)) && Blank(Char(i, 2, r))) << "left of the frame, row " << r;
    EXPECT_FALSE(Blank(Char(i, 80, r)) && Blank(Char(i, 79, r))) << "right of the frame, row " << r;
  }
}

TEST(PicturesTest, ExitLogoAndThreePanels) {
  const ScreenImage& e = ExitImage;
  EXPECT_GE(BlockCells(e, 1, 8), 200) << Rows(e, 1, 8);
  EXPECT_GE(Colours(e, 1, 8), 3);
  const std::string panels = Upper(Rows(e, 11, 25));
  EXPECT_NE(panels.find("UPLOAD"), std::string::npos) << panels;
  EXPECT_NE(panels.find("HQ"), std::string::npos) << panels;
  EXPECT_NE(panels.find("CREDITS"), std::string::npos) << panels;
  EXPECT_NE(panels.find("555"), std::string::npos) << panels;
  // Three panels side by side: at least four columns are upright borders
  // over rows 12-22.
  int borders = 0;
  for (int c = 1; c <= 80; ++c) {
    bool edge = true;
    for (int r = 12; r <= 22 && edge; ++r) {
      uint8_t ch = Char(e, c, r);
      edge = ch == 0xB3 || ch == 0xBA || ch == 0xDB || ch == 0xDD || ch == 0xDE || (ch >= 0xB0 && ch <= 0xB2);
    }
    borders += edge;
  }
  EXPECT_GE(borders, 4) << panels;
}

}  // namespace

}  // namespace kolt
