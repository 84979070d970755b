/*
 * Implements the tensor arithmetic of the model on the CPU: matrix products, broadcast sums and
 * products, normalisation, lookups, reshuffling of dimensions, softmax and activations. Apart from
 * `scale`, which cannot fail, each tensor operation checks shapes first and returns an error
 * instead of indexing out of bounds. Results go into a newly allocated buffer, except in
 * `reshape`, which shares the input's. Matrix products take one of two routes: small ones use
 * hand-written eight-lane dot products, larger and batched ones go through Eigen maps laid over
 * the same row-major data.
 */
#include "neural/src/tensor_ops.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace lotrevan {
namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMap = Eigen::Map<const RowMatrix>;
using MutMap = Eigen::Map<RowMatrix>;

// Up to this many input rows a projection is done as dot products over the weight's rows.
constexpr std::size_t kFewRows = 64;

using Lanes = float __attribute__((vector_size(32)));

// Unaligned loads of eight floats (a macro: a function passing these vectors by value would
// depend on the vector ABI of the clone).
#define LOTREVAN_LOAD_LANES(dst, p) std::memcpy(&(dst), (p), sizeof(Lanes))

// y[i][j] = x[i] · w[j] for R input rows (1 to 8) and every weight row, each weight row read
// once for all of them. Explicit eight-lane arithmetic: no reassociation is left to the
// compiler, and an AVX2 machine runs the same operations wider.
template <int R>
__attribute__((always_inline)) inline void dot_rows(const float* x, const float* w, std::size_t in,
                                                    std::size_t out_dim, float* y) {
  // The part of a row that fills whole groups of eight. With in = 20 the lanes cover elements 0 to
  // 15 and the scalar loop below adds the last four.
  const std::size_t body = in / 8 * 8;
  for (std::size_t j = 0; j < out_dim; ++j) {
    const float* wj = w + j * in;
    Lanes a[R] = {};  // fully unrolled below, so the accumulators stay in registers
    for (std::size_t k = 0; k < body; k += 8) {
      Lanes wv;
      LOTREVAN_LOAD_LANES(wv, wj + k);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        Lanes u;
        LOTREVAN_LOAD_LANES(u, x + r * in + k);
        // Each input row has its own accumulator, so one loaded piece of the weight row serves all
        // R rows before the next piece is read.
        a[r] += u * wv;
      }
    }
    for (int r = 0; r < R; ++r) {
      // The lanes summed in a fixed order, so every machine gets the same result.
      const Lanes v = a[r];
      float sum = ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
      // The tail is added after the lanes, one element at a time. Loading lanes here would read
      // past the end of the row.
      for (std::size_t k = body; k < in; ++k) sum += x[r * in + k] * wj[k];
      y[r * out_dim + j] = sum;
    }
  }
}

// x (rows, in) times the transpose of w (out_dim, in) in groups of up to eight rows.
__attribute__((target_clones("avx2", "default"))) void few_rows_product(
    const float* x, std::size_t rows, const float* w, std::size_t in, std::size_t out_dim,
    float* y) {
  for (std::size_t i = 0; i < rows; i += 8) {
    const float* xi = x + i * in;
    float* yi = y + i * out_dim;
    // The row count is a template argument of dot_rows, so the run-time remainder has to be mapped
    // to a constant. For 19 rows the groups are 8, 8 and 3, and the default case takes the full
    // groups of eight.
    switch (std::min<std::size_t>(8, rows - i)) {
      case 1:
        dot_rows<1>(xi, w, in, out_dim, yi);
        break;
      case 2:
        dot_rows<2>(xi, w, in, out_dim, yi);
        break;
      case 3:
        dot_rows<3>(xi, w, in, out_dim, yi);
        break;
      case 4:
        dot_rows<4>(xi, w, in, out_dim, yi);
        break;
      case 5:
        dot_rows<5>(xi, w, in, out_dim, yi);
        break;
      case 6:
        dot_rows<6>(xi, w, in, out_dim, yi);
        break;
      case 7:
        dot_rows<7>(xi, w, in, out_dim, yi);
        break;
      default:
        dot_rows<8>(xi, w, in, out_dim, yi);
        break;
    }
  }
}

std::unexpected<NeuralError> shape_error(std::string_view op, const Shape& a, const Shape& b) {
  return neural_error(std::string(op) + ": shapes " + shape_text(a) + " and " + shape_text(b) +
                      " do not fit");
}

std::unexpected<NeuralError> rank_error(std::string_view op, const Shape& shape,
                                        std::size_t needed) {
  return neural_error(std::string(op) + ": shape " + shape_text(shape) + " has rank below " +
                      std::to_string(needed));
}

// Values of a tensor as built here: the shape's product always matches the buffer.
const float* data_of(const Tensor& t) { return t.buffer ? t.buffer->data() : nullptr; }

// Unlike Tensor::from_values, this does not compare the count with the shape, so callers must size
// `values` to the shape's product themselves.
Tensor make(std::vector<float> values, Shape shape) {
  return Tensor{std::make_shared<const std::vector<float>>(std::move(values)), std::move(shape)};
}

// A tensor whose buffer does not hold its shape's product cannot be indexed safely.
bool well_formed(const Tensor& t) {
  // A default tensor fails this test: its empty shape has product 1 but it holds no values. A
  // tensor with a zero dimension passes with an empty buffer.
  const auto count = checked_element_count(t.shape);
  return count && *count == t.element_count();
}

std::unexpected<NeuralError> malformed(std::string_view op, const Tensor& t) {
  return neural_error(std::string(op) + ": tensor of shape " + shape_text(t.shape) + " holds " +
                      std::to_string(t.element_count()) + " values");
}

std::size_t product(std::span<const std::size_t> dims) {
  // An empty span gives 1. That is what makes `outer` 1 when concat or narrow work on dimension 0,
  // and gives rank-2 batched products exactly one batch.
  std::size_t p = 1;
  for (const auto d : dims) p *= d;
  return p;
}

// Broadcast of the leading dimensions of two tensors of one rank, for the batched products:
// the output's leading shape and, per output matrix, which matrix of a and of b it uses.
struct BatchPlan {
  Shape leading;
  std::vector<std::size_t> a_index;
  std::vector<std::size_t> b_index;
};

std::optional<BatchPlan> plan_batches(std::span<const std::size_t> a,
                                      std::span<const std::size_t> b) {
  if (a.size() != b.size()) return std::nullopt;
  BatchPlan plan;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && a[i] != 1 && b[i] != 1) return std::nullopt;
    // A size of 1 yields to the other side, even when that is 0, in which case the plan has no
    // matrices at all.
    plan.leading.push_back(a[i] == 1 ? b[i] : a[i]);
  }
  const std::size_t total = product(plan.leading);
  plan.a_index.resize(total);
  plan.b_index.resize(total);
  for (std::size_t flat = 0; flat < total; ++flat) {
    // Splits the flat output number into coordinates from the last dimension forwards, and
    // rebuilds the matrix number in a and b. For leading shapes [2, 1] and [1, 3] the output is
    // [2, 3]; flat 4 has coordinates (1, 1), so it uses matrix 1 of a and matrix 1 of b.
    std::size_t rest = flat, ai = 0, bi = 0, a_stride = 1, b_stride = 1;
    for (std::size_t d = plan.leading.size(); d-- > 0;) {
      const std::size_t coord = rest % plan.leading[d];
      rest /= plan.leading[d];
      // A dimension of size 1 is repeated, so its coordinate must not move the index.
      if (a[d] != 1) ai += coord * a_stride;
      if (b[d] != 1) bi += coord * b_stride;
      a_stride *= a[d];
      b_stride *= b[d];
    }
    plan.a_index[flat] = ai;
    plan.b_index[flat] = bi;
  }
  return plan;
}

template <typename Op>
NeuralResult<Tensor> broadcast_binary(std::string_view name, const Tensor& a, const Tensor& b,
                                      Op op) {
  if (!well_formed(a)) return malformed(name, a);
  if (!well_formed(b)) return malformed(name, b);
  // Equal shapes need no coordinate bookkeeping: both buffers are walked in step.
  if (a.shape == b.shape) {
    std::vector<float> out(a.element_count());
    const float* pa = data_of(a);
    const float* pb = data_of(b);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = op(pa[i], pb[i]);
    return make(std::move(out), a.shape);
  }
  if (a.rank() != b.rank()) return shape_error(name, a.shape, b.shape);
  Shape shape(a.rank());
  for (std::size_t d = 0; d < a.rank(); ++d) {
    if (a.shape[d] != b.shape[d] && a.shape[d] != 1 && b.shape[d] != 1) {
      return shape_error(name, a.shape, b.shape);
    }
    shape[d] = a.shape[d] == 1 ? b.shape[d] : a.shape[d];
  }
  const std::size_t rank = shape.size();
  std::vector<std::size_t> a_strides(rank), b_strides(rank);
  std::size_t sa = 1, sb = 1;
  for (std::size_t d = rank; d-- > 0;) {
    // Stride 0 keeps the index still along a dimension of size 1, which repeats its values. For
    // shapes [2, 3] and [1, 3] the strides are {3, 1} and {0, 1}.
    a_strides[d] = a.shape[d] == 1 ? 0 : sa;
    b_strides[d] = b.shape[d] == 1 ? 0 : sb;
    sa *= a.shape[d];
    sb *= b.shape[d];
  }
  std::vector<float> out(product(shape));
  std::vector<std::size_t> coord(rank, 0);
  const float* pa = data_of(a);
  const float* pb = data_of(b);
  std::size_t ia = 0, ib = 0;
  for (std::size_t flat = 0; flat < out.size(); ++flat) {
    out[flat] = op(pa[ia], pb[ib]);
    // Odometer step over the output coordinates.
    for (std::size_t d = rank; d-- > 0;) {
      ++coord[d];
      ia += a_strides[d];
      ib += b_strides[d];
      if (coord[d] < shape[d]) break;
      // Here coord[d] equals shape[d], so this takes back exactly what the dimension has added
      // before the next outer one advances. In the [2, 3] and [1, 3] case, after the third element
      // ia goes 3, 0, 3 while ib goes 3, 0, 0, so b's row is read again.
      ia -= a_strides[d] * coord[d];
      ib -= b_strides[d] * coord[d];
      coord[d] = 0;
    }
  }
  return make(std::move(out), std::move(shape));
}

// For very negative x the exponential becomes infinite and the quotient 0, so the result stays
// within 0 and 1 without clamping.
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// A straight line from 0 at x = -3 through 0.5 at 0 to 1 at x = 3, held flat outside that range.
float hard_sigmoid(float x) { return std::min(std::max((x + 3.0f) * (1.0f / 6.0f), 0.0f), 1.0f); }

float gelu_tanh(float x) {
  const float k = std::sqrt(2.0f / static_cast<float>(M_PI));
  // tanh(y) = 1 − 2 / (e^2y + 1): one exp, far cheaper than the library's tanh, and exact at
  // both ends (e^2y overflowing gives 1, underflowing −1).
  const float y = k * (x + 0.044715f * x * x * x);
  const float tanh_y = 1.0f - 2.0f / (std::exp(2.0f * y) + 1.0f);
  return 0.5f * x * (1.0f + tanh_y);
}

float activation_of(Activation activation, float x) {
  switch (activation) {
    case Activation::Gelu:
      return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f)));
    case Activation::NewGelu:
    case Activation::GeluPytorchTanh:
      return gelu_tanh(x);
    case Activation::Relu:
      return std::max(x, 0.0f);
    case Activation::Relu2: {
      const float r = std::max(x, 0.0f);
      return r * r;
    }
    case Activation::Relu6:
      return std::min(std::max(x, 0.0f), 6.0f);
    case Activation::Silu:
    case Activation::Swish:
      return x * sigmoid(x);
    case Activation::Sigmoid:
      return sigmoid(x);
    case Activation::HardSigmoid:
      return hard_sigmoid(x);
    case Activation::HardSwish:
      return x * hard_sigmoid(x);
    case Activation::Swiglu:
      break;  // needs both halves; handled by the caller
  }
  return x;
}

}  // namespace

std::uint32_t saturating_f32_to_u32(float value) {
  if (!(value > 0.0f)) return 0;  // NaN, zero and negatives
  // This is the largest float below 2^32; the next one is 2^32 itself, whose conversion to 32 bits
  // would be undefined. Values that pass are truncated, so 2.9 becomes 2.
  if (value > 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

NeuralResult<Tensor> reshape(const Tensor& t, Shape shape) {
  const auto count = checked_element_count(shape);
  if (!count || *count != t.element_count()) return shape_error("reshape", t.shape, shape);
  // Only the handle to the buffer is copied. That is sound because buffers are immutable and the
  // row-major order does not depend on the shape.
  return Tensor{t.buffer, std::move(shape)};
}

NeuralResult<Tensor> matmul_transposed(const Tensor& x, const Tensor& w) {
  if (!well_formed(x)) return malformed("matmul", x);
  if (!well_formed(w)) return malformed("matmul", w);
  if (x.rank() < 2) return rank_error("matmul", x.shape, 2);
  if (w.rank() != 2 || w.shape[1] != x.shape.back()) return shape_error("matmul", x.shape, w.shape);
  const std::size_t in = w.shape[1], out_dim = w.shape[0];
  // All dimensions but the last are flattened into rows, so x of [2, 5, 512] is treated as 10 rows
  // of 512. With in = 0 the division is impossible, and the row count comes from the shape
  // instead.
  const std::size_t rows =
      in == 0 ? product(std::span(x.shape).first(x.rank() - 1)) : x.element_count() / in;
  Shape shape = x.shape;
  shape.back() = out_dim;
  std::vector<float> out(rows * out_dim, 0.0f);
  // When `in` is 0 the products are skipped and the zeros stay, which is the right value for an
  // empty sum.
  if (rows > 0 && out_dim > 0 && in > 0) {
    const auto in_i = static_cast<Eigen::Index>(in);
    // Both branches compute the same product but may add the terms in a different order, so the
    // last bits can differ between them.
    if (rows <= kFewRows) {
      few_rows_product(data_of(x), rows, data_of(w), in, out_dim, out.data());
    } else {
      ConstMap xm(data_of(x), static_cast<Eigen::Index>(rows), in_i);
      ConstMap wm(data_of(w), static_cast<Eigen::Index>(out_dim), in_i);
      MutMap ym(out.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(out_dim));
      // `noalias` lets Eigen write straight into the output without a temporary. It is allowed
      // because `out` is a fresh buffer that overlaps neither operand.
      ym.noalias() = xm * wm.transpose();
    }
  }
  return make(std::move(out), std::move(shape));
}

namespace {

// The batched products: a's matrices (n, k), b's (m, k) or (k, m) depending on `b_transposed`.
NeuralResult<Tensor> batched(std::string_view name, const Tensor& a, const Tensor& b,
                             bool b_transposed) {
  if (!well_formed(a)) return malformed(name, a);
  if (!well_formed(b)) return malformed(name, b);
  if (a.rank() < 2) return rank_error(name, a.shape, 2);
  if (b.rank() != a.rank()) return shape_error(name, a.shape, b.shape);
  const std::size_t r = a.rank();
  const std::size_t n = a.shape[r - 2], k = a.shape[r - 1];
  // The inner size is b's last dimension when b is to be transposed, otherwise its second to last.
  // For example a of [2, 8, 1, 64] with a transposed b of [2, 8, 10, 64] gives [2, 8, 1, 10].
  const std::size_t bk = b_transposed ? b.shape[r - 1] : b.shape[r - 2];
  const std::size_t m = b_transposed ? b.shape[r - 2] : b.shape[r - 1];
  if (bk != k) return shape_error(name, a.shape, b.shape);
  auto plan = plan_batches(std::span(a.shape).first(r - 2), std::span(b.shape).first(r - 2));
  if (!plan) return shape_error(name, a.shape, b.shape);
  Shape shape = plan->leading;
  shape.push_back(n);
  shape.push_back(m);
  const std::size_t batches = plan->a_index.size();
  // Zero-filled so that the result is still correct when k is 0 and no product runs.
  std::vector<float> out(batches * n * m, 0.0f);
  if (n > 0 && m > 0 && k > 0) {
    const auto N = static_cast<Eigen::Index>(n), K = static_cast<Eigen::Index>(k),
               M = static_cast<Eigen::Index>(m);
    for (std::size_t i = 0; i < batches; ++i) {
      // a_index counts whole matrices, so it is multiplied by the n * k values in each. The same
      // matrix may serve several outputs when its batch dimension is broadcast.
      ConstMap am(data_of(a) + plan->a_index[i] * n * k, N, K);
      MutMap ym(out.data() + i * n * m, N, M);
      // A single query row (every cached decoding step) is a matrix-vector product, which
      // Eigen runs without packing the operands.
      if (b_transposed) {
        ConstMap bm(data_of(b) + plan->b_index[i] * m * k, M, K);
        if (n == 1) {
          // The row of a times bᵀ equals b times that row as a column, so the transposed case also
          // becomes a plain matrix-vector product.
          ym.row(0).transpose().noalias() = bm * am.row(0).transpose();
        } else {
          ym.noalias() = am * bm.transpose();
        }
      } else {
        ConstMap bm(data_of(b) + plan->b_index[i] * k * m, K, M);
        if (n == 1) {
          ym.row(0).noalias() = am.row(0) * bm;
        } else {
          ym.noalias() = am * bm;
        }
      }
    }
  }
  return make(std::move(out), std::move(shape));
}

}  // namespace

NeuralResult<Tensor> batched_matmul_transposed(const Tensor& a, const Tensor& b) {
  return batched("matmul", a, b, true);
}

NeuralResult<Tensor> batched_matmul(const Tensor& a, const Tensor& b) {
  return batched("matmul", a, b, false);
}

NeuralResult<Tensor> add(const Tensor& a, const Tensor& b) {
  return broadcast_binary("add", a, b, [](float x, float y) { return x + y; });
}

NeuralResult<Tensor> mul(const Tensor& a, const Tensor& b) {
  return broadcast_binary("mul", a, b, [](float x, float y) { return x * y; });
}

Tensor scale(const Tensor& t, float factor) {
  // Works on a copy because the buffer may be shared with other tensors, such as the hidden states
  // that decode narrows and reshapes.
  std::vector<float> out(t.values().begin(), t.values().end());
  for (float& v : out) v *= factor;
  return make(std::move(out), t.shape);
}

NeuralResult<Tensor> rms_norm(const Tensor& x, const Tensor& weight, float epsilon) {
  if (!well_formed(x)) return malformed("rms_norm", x);
  if (x.rank() < 1) return rank_error("rms_norm", x.shape, 1);
  const std::size_t d = x.shape.back();
  // Besides the shape, the weight's value count is checked, as this takes the place of the
  // well_formed test for it.
  if (weight.rank() != 1 || weight.shape[0] != d || weight.element_count() != d) {
    return shape_error("rms_norm", x.shape, weight.shape);
  }
  std::vector<float> out(x.element_count());
  const float* px = data_of(x);
  const float* pw = data_of(weight);
  const float inv = 1.0f / static_cast<float>(d);
  // The d > 0 test must come first, since it keeps the division from running with a zero last
  // dimension.
  for (std::size_t row = 0; d > 0 && row < out.size() / d; ++row) {
    const float* xr = px + row * d;
    float sum = 0.0f;
    for (std::size_t i = 0; i < d; ++i) sum += xr[i] * xr[i];
    // The divisor is the root of the mean square, with no mean subtracted, and epsilon keeps it
    // above zero for an all-zero row. For the row [3, 4] with weights of 1 and a negligible
    // epsilon, the mean square is 12.5, the divisor about 3.54 and the result about [0.85, 1.13].
    const float denom = std::sqrt(sum * inv + epsilon);
    for (std::size_t i = 0; i < d; ++i) out[row * d + i] = (xr[i] / denom) * pw[i];
  }
  return make(std::move(out), x.shape);
}

NeuralResult<Tensor> embedding(const Tensor& table, const IdTensor& ids) {
  if (!well_formed(table)) return malformed("embedding", table);
  if (table.rank() != 2) return rank_error("embedding", table.shape, 2);
  const auto count = checked_element_count(ids.shape);
  if (!count || *count != ids.values.size()) {
    return neural_error("embedding: ids of shape " + shape_text(ids.shape) + " hold " +
                        std::to_string(ids.values.size()) + " values");
  }
  const std::size_t rows = table.shape[0], d = table.shape[1];
  std::vector<float> out(ids.values.size() * d);
  for (std::size_t i = 0; i < ids.values.size(); ++i) {
    const std::uint32_t id = ids.values[i];
    // Checked before the copy, because the id is used directly as a row offset into the table. One
    // bad id fails the whole call and the partly filled output is discarded.
    if (id >= rows) {
      return neural_error("embedding: id " + std::to_string(id) + " is out of range for " +
                          std::to_string(rows) + " rows");
    }
    std::copy_n(data_of(table) + std::size_t{id} * d, d, out.begin() + i * d);
  }
  // The ids' shape gains the vector size as its last dimension: ids of [2, 5] with a table of
  // width 512 give [2, 5, 512].
  Shape shape = ids.shape;
  shape.push_back(d);
  return make(std::move(out), std::move(shape));
}

NeuralResult<Tensor> index_select0(const Tensor& t, const IdTensor& indices) {
  if (!well_formed(t)) return malformed("index_select", t);
  if (t.rank() < 1) return rank_error("index_select", t.shape, 1);
  if (indices.shape.size() != 1 || indices.shape[0] != indices.values.size()) {
    return neural_error("index_select: indices of shape " + shape_text(indices.shape) +
                        " are not one-dimensional");
  }
  const std::size_t rows = t.shape[0];
  // A row here is everything under one index of dimension 0, whatever the rank. With no rows the
  // size does not matter, since every index is then rejected below.
  const std::size_t row_size = rows == 0 ? 0 : t.element_count() / rows;
  std::vector<float> out(indices.values.size() * row_size);
  for (std::size_t i = 0; i < indices.values.size(); ++i) {
    const std::uint32_t index = indices.values[i];
    if (index >= rows) {
      return neural_error("index_select: index " + std::to_string(index) +
                          " is out of range for dimension 0 of size " + std::to_string(rows));
    }
    std::copy_n(data_of(t) + std::size_t{index} * row_size, row_size, out.begin() + i * row_size);
  }
  Shape shape = t.shape;
  // The output has as many rows as there are indices, which may be more or fewer than before.
  // Indices [2, 2, 0] on a [3, 4] tensor copy row 2 twice, then row 0.
  shape[0] = indices.values.size();
  return make(std::move(out), std::move(shape));
}

NeuralResult<Tensor> concat(const Tensor& a, const Tensor& b, std::size_t dim) {
  if (!well_formed(a)) return malformed("concat", a);
  if (!well_formed(b)) return malformed("concat", b);
  if (a.rank() != b.rank() || dim >= a.rank()) return shape_error("concat", a.shape, b.shape);
  for (std::size_t d = 0; d < a.rank(); ++d) {
    if (d != dim && a.shape[d] != b.shape[d]) return shape_error("concat", a.shape, b.shape);
  }
  // The tensors are seen as `outer` runs of contiguous values. Joining [2, 3, 4] and [2, 1, 4]
  // along dimension 1 gives 2 runs, with blocks of 12 and 4 values, and a result of [2, 4, 4].
  const std::size_t outer = product(std::span(a.shape).first(dim));
  const std::size_t inner = product(std::span(a.shape).subspan(dim + 1));
  const std::size_t a_block = a.shape[dim] * inner, b_block = b.shape[dim] * inner;
  std::vector<float> out;
  out.reserve(outer * (a_block + b_block));
  for (std::size_t o = 0; o < outer; ++o) {
    // The blocks must alternate within each run, because appending all of a and then all of b
    // would only be correct when `outer` is 1.
    out.insert(out.end(), data_of(a) + o * a_block, data_of(a) + (o + 1) * a_block);
    out.insert(out.end(), data_of(b) + o * b_block, data_of(b) + (o + 1) * b_block);
  }
  Shape shape = a.shape;
  shape[dim] += b.shape[dim];
  return make(std::move(out), std::move(shape));
}

NeuralResult<Tensor> swap_dims_1_2(const Tensor& t) {
  if (!well_formed(t)) return malformed("transpose", t);
  if (t.rank() != 4) return rank_error("transpose", t.shape, 4);
  const std::size_t a = t.shape[0], b = t.shape[1], c = t.shape[2], d = t.shape[3];
  std::vector<float> out(t.element_count());
  const float* p = data_of(t);
  for (std::size_t i = 0; i < a; ++i) {
    for (std::size_t j = 0; j < b; ++j) {
      for (std::size_t k = 0; k < c; ++k) {
        // The last dimension stays contiguous, so whole runs of d values move at once. In a [1, 2,
        // 3, 4] tensor the run at j = 1, k = 0 moves from offset 12 to offset 4. Applying the
        // function twice restores the original order.
        std::copy_n(p + ((i * b + j) * c + k) * d, d, out.begin() + ((i * c + k) * b + j) * d);
      }
    }
  }
  return make(std::move(out), Shape{a, c, b, d});
}

NeuralResult<Tensor> narrow(const Tensor& t, std::size_t dim, std::size_t start,
                            std::size_t length) {
  if (!well_formed(t)) return malformed("narrow", t);
  if (dim >= t.rank()) return rank_error("narrow", t.shape, dim + 1);
  // Testing `start` first keeps the subtraction from wrapping, and comparing against the remainder
  // avoids a sum of start and length that could overflow. A length of 0 is accepted, even at the
  // very end.
  if (start > t.shape[dim] || length > t.shape[dim] - start) {
    return neural_error("narrow: [" + std::to_string(start) + ", +" + std::to_string(length) +
                        ") does not fit dimension " + std::to_string(dim) + " of " +
                        shape_text(t.shape));
  }
  const std::size_t outer = product(std::span(t.shape).first(dim));
  const std::size_t inner = product(std::span(t.shape).subspan(dim + 1));
  std::vector<float> out;
  out.reserve(outer * length * inner);
  for (std::size_t o = 0; o < outer; ++o) {
    // Skips the earlier runs and then `start` entries of this one. Taking position 4 of a [2, 5,
    // 3] tensor along dimension 1 copies three values from offset 12 and three from offset 27.
    const float* base = data_of(t) + (o * t.shape[dim] + start) * inner;
    out.insert(out.end(), base, base + length * inner);
  }
  Shape shape = t.shape;
  shape[dim] = length;
  return make(std::move(out), std::move(shape));
}

NeuralResult<Tensor> masked_fill(const Tensor& scores, const MaskTensor& mask, float value) {
  if (!well_formed(scores)) return malformed("masked_fill", scores);
  // The mask is not broadcast: its shape must equal that of the scores exactly, so callers have to
  // expand it beforehand.
  if (scores.shape != mask.shape || mask.values.size() != scores.element_count()) {
    return shape_error("masked_fill", scores.shape, mask.shape);
  }
  std::vector<float> out(scores.values().begin(), scores.values().end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (mask.values[i] != 0) out[i] = value;
  }
  return make(std::move(out), scores.shape);
}

NeuralResult<Tensor> softmax_last(const Tensor& t) {
  if (!well_formed(t)) return malformed("softmax", t);
  if (t.rank() < 1) return rank_error("softmax", t.shape, 1);
  const std::size_t d = t.shape.back();
  std::vector<float> out(t.values().begin(), t.values().end());
  for (std::size_t row = 0; d > 0 && row < out.size() / d; ++row) {
    float* r = out.data() + row * d;
    float m = -std::numeric_limits<float>::infinity();
    // Subtracting the row's maximum leaves every exponent at or below 0, so exp cannot overflow,
    // and makes the largest term 1, so the sum cannot vanish. The result is unchanged by the
    // shift: [1000, 1000] becomes [0, 0] and then [0.5, 0.5]. The maximum has to be finite, since
    // infinity minus infinity is NaN.
    for (std::size_t i = 0; i < d; ++i) m = std::max(m, r[i]);
    float sum = 0.0f;
    for (std::size_t i = 0; i < d; ++i) {
      r[i] = std::exp(r[i] - m);
      sum += r[i];
    }
    for (std::size_t i = 0; i < d; ++i) r[i] /= sum;
  }
  return make(std::move(out), t.shape);
}

NeuralResult<Tensor> activate(const Tensor& t, Activation activation) {
  if (!well_formed(t)) return malformed("activation", t);
  // Every other activation maps one value to one value and keeps the shape; Swiglu pairs values
  // and halves the last dimension, so it cannot go through activation_of.
  if (activation != Activation::Swiglu) {
    std::vector<float> out(t.values().begin(), t.values().end());
    for (float& v : out) v = activation_of(activation, v);
    return make(std::move(out), t.shape);
  }
  if (t.rank() < 1 || t.shape.back() % 2 != 0) {
    return neural_error("swiglu: the last dimension of " + shape_text(t.shape) +
                        " does not split into two halves");
  }
  const std::size_t d = t.shape.back(), half = d / 2;
  std::vector<float> out(d == 0 ? 0 : t.element_count() / 2);
  const float* p = data_of(t);
  for (std::size_t row = 0; d > 0 && row < t.element_count() / d; ++row) {
    for (std::size_t i = 0; i < half; ++i) {
      const float a = p[row * d + i];
      // The first half of the row goes through SiLU and multiplies the second half element by
      // element. A row [a0, a1, b0, b1] yields two values, the first being a0 * sigmoid(a0) * b0.
      out[row * half + i] = a * sigmoid(a) * p[row * d + half + i];
    }
  }
  Shape shape = t.shape;
  shape.back() = half;
  return make(std::move(out), std::move(shape));
}

}  // namespace lotrevan
