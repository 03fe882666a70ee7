/*
 * Tests the path from a deck's material constants and the material map file to the values the
 * elements use. The coefficient tests compare with hand-worked formulas, mostly bit for bit, so
 * regrouping the arithmetic in modulos can fail them. The map tests write small files to a scratch
 * directory and check the values read or the kind of failure.
 */
#include "apps/common/materials.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apps/common/exit_codes.hpp"
#include "scratch_dir.hpp"

namespace {

// The constants give round results: alfa is 1 - 9/36 = 0.75.
cell::deck one_material() {
  cell::deck dk;
  dk.nmat = 1;
  dk.ks(1) = 36e9;
  dk.km(1) = 9e9;
  dk.phi(1) = 0.2;
  dk.kf(1) = 2.25e9;
  dk.mum(1) = 7e9;
  dk.ros(1) = 2650;
  dk.rof(1) = 1000;
  dk.eta(1) = 1e-3;
  dk.cappa(1) = 1e-13;
  dk.struc(1) = 2.0;
  return dk;
}

TEST(Modulos, CoefficientsOfOneMaterial) {
  const cell::deck dk = one_material();
  cell::coefficients co;
  cell::modulos(dk, co);
  EXPECT_EQ(co.alfa(1), 0.75);
  // 0.55 is alfa less phi, 0.75 - 0.2. The sum in brackets is about 1.0417e-10, whose reciprocal
  // is 9.6e9 up to rounding.
  EXPECT_EQ(co.kav(1), 1.0 / (0.55 / 36e9 + 0.2 / 2.25e9));
  EXPECT_NEAR(co.kav(1), 9.6e9, 1e-3);
  EXPECT_EQ(co.d(1), 0.75 * co.kav(1));
  // 9e9 + 0.75 * 0.75 * 9.6e9 = 14.4e9.
  EXPECT_NEAR(co.kc(1), 14.4e9, 1e-2);
  EXPECT_EQ(co.lambda(1), (0.75 * 0.75 * co.kav(1) + 9e9) - (7e9 + 7e9) / 3.0);
  EXPECT_EQ(co.b(1), 1e-3 / 1e-13);
  EXPECT_EQ(co.g(1), 1000.0 * 2.0 / 0.2);
  EXPECT_EQ(co.rob(1), 0.8 * 2650.0 + 1000.0 * 0.2);
}

TEST(AverageDensity, EachTermDividedBeforeItIsAdded) {
  cell::field rob;
  rob(1, 1) = 2000.0;
  rob(2, 1) = 2500.0;
  // 2000/2 + 2500/2 = 1000 + 1250, all exact in binary, so equality is a fair test.
  EXPECT_EQ(cell::average_density(2, 1, rob), 2250.0);
}

struct map_case {
  int nx, ny, nmat;
  const char* file;
  int expect_code;  // 0: read completely
};

TEST(MaterialMap, OrderChecksAndFailures) {
  scratch_dir dir("materialmap");
  // In the bad_material rows, 2 exceeds nmat 1 and 0 lies below the first material. The second row
  // shows that text after a number on its line is accepted.
  const map_case cases[] = {
      {2, 1, 2, "1\n2\n", 0},
      {1, 2, 2, "1\n2 top element\n", 0},
      {2, 1, 1, "1\n2\n", cell::exit_code::bad_material},
      {2, 1, 2, "0\n1\n", cell::exit_code::bad_material},
      {2, 2, 2, "1\n\n2\n1\n1\n\n  \n", 0},  // blank lines after the last value
      // A value (or any text) after the last one: the map is another mesh's.
      {2, 2, 2, "1\n\n2\n1\n1\n9\n", cell::exit_code::read_error},
      {2, 1, 2, "1\n2\n1\n", cell::exit_code::read_error},
  };
  for (const map_case& c : cases) {
    dir.write("matnum", c.file);
    cell::deck dk;
    dk.nx = c.nx;
    dk.ny = c.ny;
    dk.nmat = c.nmat;
    cell::material_map map;
    int code = 0;
    try {
      cell::read_material_map(dir.path("matnum"), dk, map, nullptr);
    } catch (const cell::stop_run& s) {
      code = s.code;
    } catch (const cell::read_error& e) {
      // read_error is a separate exception from stop_run, so it is mapped to its exit code here to
      // share one table.
      code = cell::exit_code::read_error;
      EXPECT_NE(std::string(e.what()).find("the map holds more values than the deck's mesh has elements"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(code, c.expect_code) << c.file;
    if (code == 0 && c.nx == 2 && c.ny == 1) {
      EXPECT_EQ(map(1, 1), 1);
      EXPECT_EQ(map(2, 1), 2);
    }
    if (code == 0 && c.nx == 1) {
      EXPECT_EQ(map(1, 1), 1);
      EXPECT_EQ(map(1, 2), 2);
    }
  }
}

TEST(MaterialMap, MissingShortOrNonNumericFileIsAReadErrorAndCreatesNothing) {
  scratch_dir dir("materialmap_bad");
  cell::deck dk;
  dk.nx = 2;
  dk.ny = 2;
  dk.nmat = 2;
  cell::material_map map;
  EXPECT_THROW(cell::read_material_map(dir.path("matnum"), dk, map, nullptr), cell::read_error);
  // Guards against opening the map in a mode that would create it.
  EXPECT_FALSE(std::filesystem::exists(dir.path("matnum")));
  // Three values for four elements; the next file has enough lines, but its third is not a number.
  dir.write("matnum", "1\n2\n1\n");
  EXPECT_THROW(cell::read_material_map(dir.path("matnum"), dk, map, nullptr), cell::read_error);
  dir.write("matnum", "1\n2\nx\n1\n");
  EXPECT_THROW(cell::read_material_map(dir.path("matnum"), dk, map, nullptr), cell::read_error);
}

}  // namespace
