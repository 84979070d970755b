#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "neural/src/config.h"
#include "neural/src/neural_error.h"
#include "neural/src/tensor.h"

// The operations the transformer layers are computed with. Every tensor is contiguous and
// row-major, so reshaping shares the buffer and every other operation writes a new one.
// Products go through Eigen maps over our buffers; no weight is ever copied.
namespace lotrevan {

// Float to unsigned 32-bit by truncation: 0 for NaN and negatives, saturated at the top
// (a plain cast of an out-of-range float is undefined).
std::uint32_t saturating_f32_to_u32(float value);

// The same values under another shape of the same element count.
NeuralResult<Tensor> reshape(const Tensor& t, Shape shape);

// x (…, in) times the transpose of w (out, in): (…, out). x needs rank 2 or more.
NeuralResult<Tensor> matmul_transposed(const Tensor& x, const Tensor& w);

// a (…, n, k) times the transpose of b (…, m, k) over the last two dimensions: (…, n, m).
// The leading dimensions must agree, or be 1 on one side (broadcast).
NeuralResult<Tensor> batched_matmul_transposed(const Tensor& a, const Tensor& b);
// a (…, n, m) times b (…, m, d): (…, n, d), leading dimensions as above.
NeuralResult<Tensor> batched_matmul(const Tensor& a, const Tensor& b);

// Element-wise a + b and a × b for tensors of one rank whose dimensions agree or are 1 on one
// side; a's values come first in every sum and product.
NeuralResult<Tensor> add(const Tensor& a, const Tensor& b);
NeuralResult<Tensor> mul(const Tensor& a, const Tensor& b);
Tensor scale(const Tensor& t, float factor);

// RMS norm over the last dimension: x / √(mean(x²) + ε) × weight, in 32-bit floats.
NeuralResult<Tensor> rms_norm(const Tensor& x, const Tensor& weight, float epsilon);

// Row ids[…] of table (rows, d): ids.shape + (d). An id past the table is an error.
NeuralResult<Tensor> embedding(const Tensor& table, const IdTensor& ids);

// Rows of dimension 0 picked by one-dimensional indices, in index order.
NeuralResult<Tensor> index_select0(const Tensor& t, const IdTensor& indices);

// a followed by b along `dim`; the other dimensions must agree.
NeuralResult<Tensor> concat(const Tensor& a, const Tensor& b, std::size_t dim);

// Dimensions 1 and 2 swapped, for a tensor of rank 4.
NeuralResult<Tensor> swap_dims_1_2(const Tensor& t);

// The slice [start, start + length) of dimension `dim`.
NeuralResult<Tensor> narrow(const Tensor& t, std::size_t dim, std::size_t start,
                            std::size_t length);

// `value` where the mask is non-zero, the score elsewhere; both of one shape.
NeuralResult<Tensor> masked_fill(const Tensor& scores, const MaskTensor& mask, float value);

// Softmax over the last dimension.
NeuralResult<Tensor> softmax_last(const Tensor& t);

// The feed-forward activation, element-wise (swiglu halves the last dimension).
NeuralResult<Tensor> activate(const Tensor& t, Activation activation);

}  // namespace lotrevan
