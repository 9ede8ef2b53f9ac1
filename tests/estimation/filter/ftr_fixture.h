// A float filter state record with its arrays from the general allocator table, freed on
// scope exit, and a random symmetric "truth" covariance over parameter ids.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "base/platform/platform.h"
#include "base/records/dd_filter.h"

namespace ftr_test {

// Owns the record and its arrays. The code under test may reallocate x, P and Pp, so the
// destructor frees whatever pointers the record holds at that moment; a test that swaps one out
// must put it back.
class Ftr {
 public:
  explicit Ftr(int maxnx, bool keepP = true, int nentries = 0) : f_(std::make_unique<FtrFixInfo>()) {
    memset(f_.get(), 0, sizeof(FtrFixInfo));
    nvxlib_allocator *a = nvxlib_get_allocator();
    f_->maxind = NVX_FTR_MAXIND;
    f_->maxnx = maxnx;
    f_->keepP = keepP;
    f_->idbase = 19;
    f_->x = static_cast<double *>(a->calloc(maxnx, sizeof(double)));
    if (keepP) {
      f_->P = static_cast<double *>(a->calloc(static_cast<uint64_t>(maxnx) * maxnx, sizeof(double)));
      f_->Pp = static_cast<double *>(a->calloc(static_cast<uint64_t>(maxnx) * maxnx, sizeof(double)));
    }
    f_->ix = static_cast<int16_t *>(a->malloc(sizeof(int16_t) * NVX_FTR_MAXIND));
    // -1 marks an id without a state; a zeroed map would place every id at position 0.
    for (int i = 0; i < NVX_FTR_MAXIND; i++) f_->ix[i] = -1;
    if (nentries > 0) {
      entries_.resize(nentries);
      memset(entries_.data(), 0, sizeof(ftrinfo) * entries_.size());
      // Index 0 is a real slot or kind, so the zeroed entries need -1 to start with nothing
      // stored.
      for (ftrinfo &e : entries_)
        for (int k = 0; k < 5; k++) e.slotidx[k] = e.combidx[k] = -1;
      f_->ftrinfo = entries_.data();
      f_->nftr = nentries;
    }
  }
  ~Ftr() {
    nvxlib_allocator *a = nvxlib_get_allocator();
    a->free(f_->x);
    a->free(f_->P);
    a->free(f_->Pp);
    a->free(f_->ix);
  }
  Ftr(const Ftr &) = delete;
  Ftr &operator=(const Ftr &) = delete;
  FtrFixInfo *operator->() { return f_.get(); }
  FtrFixInfo *get() { return f_.get(); }
  // The stride is the current nx, not maxnx, so the same element sits elsewhere once a state is
  // added or removed. Needs a record built with keepP.
  double P(int i, int j) const { return f_->P[i + j * f_->nx]; }
  double Pp(int i, int j) const { return f_->Pp[i + j * f_->nx]; }

 private:
  std::unique_ptr<FtrFixInfo> f_;
  std::vector<ftrinfo> entries_;
};

// Symmetric n x n matrix with entries in (-1, 1).
inline std::vector<double> random_sym(int n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> T(static_cast<size_t>(n) * n);
  // Draws the upper triangle and mirrors it, so T(i,j) and T(j,i) are bit-identical and exact
  // comparison works.
  for (int j = 0; j < n; j++)
    for (int i = 0; i <= j; i++) T[i + j * n] = T[j + i * n] = u(rng);
  return T;
}

}  // namespace ftr_test
