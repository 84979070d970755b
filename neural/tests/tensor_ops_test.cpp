/*
 * Checks the tensor operations on inputs small enough to work out by hand, first for their values
 * and then for their refusal of inputs that do not fit. Tensors are built from flat row-major
 * values plus a shape, and results are copied back into vectors for comparison. The error cases
 * are stored as callables, so one loop can run them and name the failing case by index.
 */
#include "neural/src/tensor_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace lotrevan {
namespace {

Tensor tensor(std::vector<float> values, Shape shape) {
  auto t = Tensor::from_values(std::move(values), std::move(shape));
  EXPECT_TRUE(t);
  return *t;
}

std::vector<float> values_of(const Tensor& t) { return {t.values().begin(), t.values().end()}; }

TEST(TensorOps, ProductsAndBroadcasts) {
  // x (2, 3) times the transpose of w (2, 3).
  auto y =
      matmul_transposed(tensor({1, 2, 3, 4, 5, 6}, {2, 3}), tensor({1, 0, 0, 0, 1, 1}, {2, 3}));
  ASSERT_TRUE(y);
  EXPECT_EQ(y->shape, (Shape{2, 2}));
  // Row [1,2,3] against [1,0,0] and [0,1,1] gives 1 and 2+3 = 5; row [4,5,6] gives 4 and 11.
  EXPECT_EQ(values_of(*y), (std::vector<float>{1, 5, 4, 11}));
  // A batch of one on the right is used for every batch on the left.
  auto z = batched_matmul(tensor({1, 2, 3, 4}, {2, 1, 2}), tensor({1, 0, 0, 1}, {1, 2, 2}));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->shape, (Shape{2, 1, 2}));
  EXPECT_EQ(values_of(*z), (std::vector<float>{1, 2, 3, 4}));
  auto sum = add(tensor({1, 2, 3, 4}, {2, 2}), tensor({10, 20}, {1, 2}));
  ASSERT_TRUE(sum);
  // The single row [10,20] is added to both rows, so the second becomes 3+10 and 4+20.
  EXPECT_EQ(values_of(*sum), (std::vector<float>{11, 22, 13, 24}));
  auto norm = rms_norm(tensor({3, 4}, {1, 2}), tensor({1, 2}, {2}), 0.0f);
  ASSERT_TRUE(norm);
  // The mean square is (9+16)/2 = 12.5. The weights 1 and 2 then scale 3 and 4, giving the
  // numerators 3 and 8.
  EXPECT_NEAR(norm->values()[0], 3 / std::sqrt(12.5f), 1e-6);
  EXPECT_NEAR(norm->values()[1], 8 / std::sqrt(12.5f), 1e-6);
}

// Mismatched inputs are orderly errors, never reads outside a buffer.
TEST(TensorOps, MismatchesAreErrors) {
  const Tensor m23 = tensor({1, 2, 3, 4, 5, 6}, {2, 3});
  const Tensor m32 = tensor({1, 2, 3, 4, 5, 6}, {3, 2});
  const Tensor v3 = tensor({1, 2, 3}, {3});
  const Tensor broken{m23.buffer, Shape{4, 4}};  // claims more values than it holds
  const std::function<NeuralResult<Tensor>()> cases[] = {
      [&] { return matmul_transposed(m23, m32); },
      [&] { return matmul_transposed(v3, m23); },
      [&] { return matmul_transposed(broken, m23); },
      [&] {
        // Batches of 2 and 3 are neither equal nor broadcastable.
        return batched_matmul(tensor({1, 2, 3, 4}, {2, 1, 2}),
                              tensor({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {3, 2, 2}));
      },
      [&] { return add(m23, m32); },
      [&] { return add(m23, v3); },
      [&] {
        return rms_norm(m23, tensor({1, 1}, {2}), 1e-6f);
      },
      [&] {
        return embedding(m23, IdTensor{{2}, {1}});
      },
      [&] {
        // Both ids are valid rows, but the shape claims three ids where two are held.
        return embedding(m23, IdTensor{{0, 1}, {3}});
      },
      [&] {
        return index_select0(m23, IdTensor{{2}, {1}});
      },
      [&] { return concat(m23, m32, 0); },
      [&] { return narrow(m23, 1, 2, 2); },
      [&] {
        // Eight places for six values.
        return reshape(m23, {4, 2});
      },
      [&] {
        return masked_fill(m23, MaskTensor{{0, 1}, {1, 2}}, 0.0f);
      },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(cases[i]()) << "case " << i;
}

}  // namespace
}  // namespace lotrevan
