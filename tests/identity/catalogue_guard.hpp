// Puts back the catalogues' exported pointer arrays and counts that a test
// changes, so cases also pass when run in one process.
#pragma once

#include <cstdint>
#include <vector>

#include "apdesc.h"

namespace apdesc::test {

class CatalogueGuard {
  public:
    CatalogueGuard()
        : switch_count_(__n_sm_types), ap_count_(__n_am_types),
          switches_(__switch_models, __switch_models + __n_sm_types),
          aps_(__ap_models, __ap_models + __n_am_types)
    {
    }
    ~CatalogueGuard()
    {
        for (size_t i = 0; i < switches_.size(); ++i)
            __switch_models[i] = switches_[i];
        for (size_t i = 0; i < aps_.size(); ++i)
            __ap_models[i] = aps_[i];
        __n_sm_types = switch_count_;
        __n_am_types = ap_count_;
    }
    CatalogueGuard(const CatalogueGuard &) = delete;
    CatalogueGuard &operator=(const CatalogueGuard &) = delete;

  private:
    int32_t switch_count_;
    int32_t ap_count_;
    std::vector<const switch_model *> switches_;
    std::vector<const ap_model *> aps_;
};

} // namespace apdesc::test
