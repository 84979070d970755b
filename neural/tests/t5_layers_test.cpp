#include "neural/src/t5_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "neural/src/t5_model.h"
#include "neural/src/tensor_ops.h"

namespace lotrevan {
namespace {

Tensor tensor(std::vector<float> values, Shape shape) {
  auto t = Tensor::from_values(std::move(values), std::move(shape));
  EXPECT_TRUE(t);
  return *t;
}

TEST(RelativePositionBuckets, TwoWayLogarithmicBuckets) {
  // Query at position 1000, keys before it; then query 0 with keys after it (N 32, D 128).
  struct Case {
    std::uint32_t query, key, bucket;
  };
  const Case cases[] = {
      {1000, 1000, 0}, {1000, 993, 7},  {1000, 992, 8}, {1000, 989, 8}, {1000, 988, 9},
      {1000, 980, 10}, {1000, 900, 15}, {1000, 0, 15},  {0, 1, 17},     {0, 7, 23},
      {0, 8, 24},      {0, 20, 26},     {0, 100, 31},   {0, 1000, 31},
  };
  for (const auto& c : cases) {
    const IdTensor row = relative_position_buckets(c.query, c.query + 1, 1001, 32, 128);
    ASSERT_EQ(row.shape, (Shape{1, 1001}));
    EXPECT_EQ(row.values[c.key], c.bucket) << c.query << " " << c.key;
  }
  // One decoding step with five cached positions: one row, query 5, keys 0..5.
  const IdTensor step = relative_position_buckets(5, 6, 6, 32, 128);
  EXPECT_EQ(step.values, (std::vector<std::uint32_t>{5, 4, 3, 2, 1, 0}));
  // N/4 = 0 sends every distance down the logarithmic branch, whose NaN floors to 0.
  EXPECT_EQ(relative_position_buckets(0, 2, 2, 2, 128).values,
            (std::vector<std::uint32_t>{0, 1, 0, 0}));
}

TEST(SaturatingFloatToU32, TruncatesAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::uint32_t> cases[] = {
      {nan, 0},
      {-inf, 0},
      {-3.5f, 0},
      {-0.0f, 0},
      {0.99f, 0},
      {7.9f, 7},
      {4294967040.0f, 4294967040u},
      {4294967296.0f, 4294967295u},
      {inf, 4294967295u},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(saturating_f32_to_u32(in), want) << in;
}

TEST(CausalMask, HidesLaterKeys) {
  EXPECT_EQ(causal_mask(3).values, (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 1, 0, 0, 0}));
}

TEST(Activations, KnownValues) {
  struct Case {
    Activation activation;
    float x, y;
  };
  const Case cases[] = {
      {Activation::Gelu, 1.0f, 0.8413447f},
      {Activation::NewGelu, 1.0f, 0.8411920f},
      {Activation::GeluPytorchTanh, 1.0f, 0.8411920f},
      {Activation::Relu, -2.0f, 0.0f},
      {Activation::Relu2, 3.0f, 9.0f},
      {Activation::Relu2, -3.0f, 0.0f},
      {Activation::Relu6, 7.0f, 6.0f},
      {Activation::Silu, 1.0f, 0.7310586f},
      {Activation::Swish, 1.0f, 0.7310586f},
      {Activation::Sigmoid, 0.0f, 0.5f},
      {Activation::HardSigmoid, -4.0f, 0.0f},
      {Activation::HardSigmoid, 0.0f, 0.5f},
      {Activation::HardSwish, 1.0f, 0.6666667f},
  };
  for (const auto& c : cases) {
    auto y = activate(tensor({c.x}, {1}), c.activation);
    ASSERT_TRUE(y);
    EXPECT_NEAR(y->values()[0], c.y, 1e-6) << static_cast<int>(c.activation);
  }
  // swiglu: silu of the first half times the second half.
  auto y = activate(tensor({1.0f, 0.0f, 2.0f, 5.0f}, {1, 4}), Activation::Swiglu);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->shape, (Shape{1, 2}));
  EXPECT_NEAR(y->values()[0], 1.4621172f, 1e-6);
  EXPECT_NEAR(y->values()[1], 0.0f, 1e-6);
  EXPECT_FALSE(activate(tensor({1, 2, 3}, {1, 3}), Activation::Swiglu));
}

// One head of width 2 over d_model 2, every projection the identity.
T5Attention identity_attention(bool use_cache, bool relative_bias) {
  const Tensor eye = tensor({1, 0, 0, 1}, {2, 2});
  T5Attention a;
  a.q.weight = a.k.weight = a.v.weight = a.o.weight = eye;
  a.num_heads = 1;
  a.d_kv = 2;
  a.inner_dim = 2;
  a.relative_attention_num_buckets = 32;
  a.relative_attention_max_distance = 128;
  if (relative_bias) {
    std::vector<float> table(32, 0.0f);
    table[0] = 1.0f;  // the query's own position
    a.relative_attention_bias = tensor(table, {32, 1});
  }
  a.use_cache = use_cache;
  return a;
}

TEST(T5Attention, UnscaledScoresCacheGrowthAndCrossAttention) {
  // Two keys [1,0] and [0,1]; the query [2,0] scores 2 and 0 unscaled: weights e²/(e²+1).
  T5Attention self = identity_attention(true, false);
  const Tensor keys = tensor({1, 0, 0, 1}, {1, 2, 2});
  ASSERT_TRUE(self.forward(keys, std::nullopt, std::nullopt, causal_mask(2)));
  ASSERT_TRUE(self.kv_cache);
  EXPECT_EQ(self.kv_cache->keys.shape, (Shape{1, 1, 2, 2}));
  auto out = self.forward(tensor({2, 0}, {1, 1, 2}), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(out) << out.error().alternate();
  EXPECT_EQ(self.kv_cache->keys.shape, (Shape{1, 1, 3, 2}));
  // Keys [1,0], [0,1], [2,0] score 2, 0 and 4.
  const float e2 = std::exp(2.0f), e4 = std::exp(4.0f), sum = e2 + 1 + e4;
  EXPECT_NEAR(out->output.values()[0], (e2 + 2 * e4) / sum, 1e-5);
  EXPECT_NEAR(out->output.values()[1], 1 / sum, 1e-5);
  EXPECT_FALSE(out->position_bias);

  // A cross-attention with the cache flag keeps no cache and returns no bias.
  T5Attention cross = identity_attention(true, false);
  auto crossed = cross.forward(tensor({2, 0}, {1, 1, 2}), std::nullopt, keys, std::nullopt);
  ASSERT_TRUE(crossed);
  EXPECT_FALSE(cross.kv_cache);
  EXPECT_FALSE(crossed->position_bias);
  EXPECT_NEAR(crossed->output.values()[0], e2 / (e2 + 1), 1e-6);
}

TEST(T5Attention, BiasOfTheCachedQueryPosition) {
  // With the cache, the one new query sits at position 1: its own key (distance 0) gets the
  // bias 1, the earlier one (distance 1, bucket 1) none.
  T5Attention self = identity_attention(true, true);
  ASSERT_TRUE(self.forward(tensor({0, 0}, {1, 1, 2}), std::nullopt, std::nullopt, std::nullopt));
  auto out = self.forward(tensor({0, 0}, {1, 1, 2}), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->position_bias);
  EXPECT_EQ(out->position_bias->shape, (Shape{1, 1, 1, 2}));
  EXPECT_EQ(
      std::vector<float>(out->position_bias->values().begin(), out->position_bias->values().end()),
      (std::vector<float>{0.0f, 1.0f}));
  // Two new positions on a filled cache no longer fit the causal mask.
  EXPECT_FALSE(
      self.forward(tensor({0, 0, 0, 0}, {1, 2, 2}), std::nullopt, std::nullopt, causal_mask(2)));
}

TEST(KvCaches, ReorderSelectsRowsAndKeepsTheCacheOnError) {
  T5Attention a = identity_attention(true, false);
  ASSERT_TRUE(reorder_attention_cache(a, IdTensor{{0}, {1}}));  // empty: nothing to do
  a.kv_cache = KvCache{tensor({1, 2, 3, 4}, {2, 1, 1, 2}), tensor({5, 6, 7, 8}, {2, 1, 1, 2})};
  ASSERT_TRUE(reorder_attention_cache(a, IdTensor{{0, 0, 1}, {3}}));
  EXPECT_EQ(a.kv_cache->keys.shape, (Shape{3, 1, 1, 2}));
  EXPECT_EQ(
      std::vector<float>(a.kv_cache->values.values().begin(), a.kv_cache->values.values().end()),
      (std::vector<float>{5, 6, 5, 6, 7, 8}));
  const auto before = a.kv_cache->keys.buffer;
  EXPECT_FALSE(reorder_attention_cache(a, IdTensor{{3}, {1}}));
  EXPECT_EQ(a.kv_cache->keys.buffer, before);
}

}  // namespace
}  // namespace lotrevan
