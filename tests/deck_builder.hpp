// Decks for end-to-end runs, written line by line as a user would.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Builds the text input for a program run from structs whose defaults already describe one usable
// material and mesh. A deck is the header's seven numbers followed by each material's values, one
// number per line and no names, so position alone tells a reader what a value is. The material map
// is a separate text, made by the map functions.
struct fluid_material {
  int nl = 2;
  double ks = 3.7e10, ros = 2650, km = 8e9, mum = 6e9, phi = 0.2, cappa = 1e-13, struc = 1.0;
  double rof = 1000, kf = 2.25e9, eta = 1e-3;
};

struct oil_water_material {
  int nl = 2;
  double ks = 3.7e10, ros = 2650, km = 8e9, mum = 6e9, phi = 0.2, cappa = 1e-13, struc = 1.0;
  double roo = 800, row = 1000, ko = 1e9, kw = 2.25e9, etao = 5e-3, etaw = 1e-3, sato = 0.0;
};

struct deck_header {
  double fmin = 1.0, fmax = 1000.0;
  int nfreq = 4;
  double lado = 0.1;
  int nx = 4, ny = 4, nmat = 1;
};

inline std::string g17(double v) {
  char b[64];
  // 17 significant digits let any finite double be read back exactly; the longest such text is 24
  // characters, well within the buffer.
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

inline std::string header_text(const deck_header& h) {
  return g17(h.fmin) + "\n" + g17(h.fmax) + "\n" + std::to_string(h.nfreq) + "\n" + g17(h.lado) + "\n" +
         std::to_string(h.nx) + "\n" + std::to_string(h.ny) + "\n" + std::to_string(h.nmat) + "\n";
}

// The header's nmat is written as given, not taken from mats.size(), so callers must keep the two
// equal. Each material adds 11 lines.
inline std::string deck_text(const deck_header& h, const std::vector<fluid_material>& mats) {
  std::string s = header_text(h);
  for (const fluid_material& m : mats) {
    s += std::to_string(m.nl) + "\n";
    for (double v : {m.ks, m.ros, m.km, m.mum, m.phi, m.cappa, m.struc, m.rof, m.kf, m.eta}) s += g17(v) + "\n";
  }
  return s;
}

inline std::string deck_text(const deck_header& h, const std::vector<oil_water_material>& mats) {
  std::string s = header_text(h);
  for (const oil_water_material& m : mats) {
    s += std::to_string(m.nl) + "\n";
    // This list, not the struct's declaration, sets the line order; with nl it makes 15 lines per
    // material.
    for (double v : {m.ks, m.ros, m.km, m.mum, m.phi, m.cappa, m.struc, m.roo, m.row, m.ko, m.kw, m.etao, m.etaw,
                     m.sato})
      s += g17(v) + "\n";
  }
  return s;
}

// nx*ny material numbers, rows from the bottom; material(i, j) gives each.
template <class F>
std::string map_text(int nx, int ny, F material) {
  std::string s;
  // Indices start at 1 and i runs fastest: a 2 x 2 map asks for (1,1), (2,1), (1,2), (2,2).
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) s += std::to_string(material(i, j)) + "\n";
  return s;
}

// Every element of material m.
inline std::string uniform_map(int nx, int ny, int m) {
  return map_text(nx, ny, [m](int, int) { return m; });
}
