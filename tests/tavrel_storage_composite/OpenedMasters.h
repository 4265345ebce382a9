#pragma once

// Opens in-memory masters through the core, as a composition's caller would, and closes them
// again at the end of each test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/FakeMaster.h"

namespace vantor_test {

struct Opened {
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
};

class OpenedMasters : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        register_fake_masters(sys_);
    }

    void TearDown() override
    {
        for (auto* m : masters_)
            tavrel_storage_master_close(m);
        tavrel_storage_sys_destroy(sys_);
        clear_fake_masters();
    }

    Opened open(std::shared_ptr<FakeMasterData> data)
    {
        const std::string path = "clip" + std::to_string(masters_.size()) + ".vtestmaster";
        put_fake_master(path, std::move(data));
        Opened o;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY, nullptr,
                                             nullptr, &o.master, &o.desc),
                  0);
        if (o.master)
            masters_.push_back(o.master);
        return o;
    }

    static tavrel_storage_metadata record(uint16_t element, uint64_t position)
    {
        tavrel_storage_metadata r;
        tavrel_storage_set_metadata_defaults(&r, 1);
        r.elementIndex = element;
        r.samplePosition = position;
        r.updateFlag = 1;
        return r;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    std::vector<tavrel_storage_master_i*> masters_;
};

// Planes of `channels` x `frames` floats, each sample set to `fill` so untouched ones show.
template <typename T>
struct Planes {
    Planes(std::size_t channels, std::size_t frames, T fill) : data(channels, std::vector<T>(frames, fill))
    {
        for (auto& p : data)
            rows.push_back(p.data());
    }
    std::vector<std::vector<T>> data;
    std::vector<T*> rows;
};

}  // namespace vantor_test
