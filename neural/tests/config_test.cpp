/*
 * Checks which configuration documents the JSON reader accepts, which Config each one yields, and
 * the exact message for those it refuses. document() builds an object of the required keys, minus
 * some and plus others, and minimal() builds the Config that object must give, so a case states
 * only what differs from this pair. The last test feeds raw bytes instead of text, where invalid
 * UTF-8 can occur.
 */
#include "neural/src/config.h"

#include <gtest/gtest.h>

#include <string>

namespace lotrevan {
namespace {

// The 13 keys without defaults, each written once; `extra` goes after them.
std::string document(const std::string& extra = "", const std::string& skip = "") {
  const std::pair<const char*, const char*> required[] = {
      {"vocab_size", "300"},
      {"d_model", "8"},
      {"d_kv", "4"},
      {"d_ff", "16"},
      {"num_layers", "2"},
      {"num_heads", "2"},
      {"relative_attention_num_buckets", "32"},
      {"dropout_rate", "0.1"},
      {"layer_norm_epsilon", "1e-6"},
      {"initializer_factor", "1.0"},
      {"is_encoder_decoder", "true"},
      {"pad_token_id", "0"},
      {"eos_token_id", "1"},
  };
  std::string text = "{";
  for (const auto& [key, value] : required) {
    // The key is searched for inside skip, so one string can drop several keys: "d_model
    // eos_token_id" leaves out both. An empty skip drops none.
    if (skip.find(key) != std::string::npos) continue;
    // The text starts as a lone brace of length 1, so anything longer already holds a field and
    // needs a comma, even when the first key was skipped.
    if (text.size() > 1) text += ",";
    text += std::string("\"") + key + "\":" + value;
  }
  // A required key written again in extra counts as a duplicate unless skip removed the first one.
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

// Sets only the values document() writes, and must agree with them. The other members keep
// Config's own defaults, which is what absent keys have to produce.
Config minimal() {
  Config c;
  c.vocab_size = 300;
  c.d_model = 8;
  c.d_kv = 4;
  c.d_ff = 16;
  c.num_layers = 2;
  c.num_heads = 2;
  c.relative_attention_num_buckets = 32;
  c.dropout_rate = 0.1;
  c.layer_norm_epsilon = 1e-6;
  c.initializer_factor = 1.0;
  c.is_encoder_decoder = true;
  c.pad_token_id = 0;
  c.eos_token_id = 1;
  return c;
}

TEST(Config, MinimalDocumentTakesTheDefaults) {
  auto config = parse_config_json(document());
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(*config, minimal());
  // minimal() takes these members from Config's defaults as well, so equality alone might not
  // notice a changed default; the values are pinned here one by one.
  EXPECT_EQ(config->relative_attention_max_distance, 128u);
  EXPECT_EQ(config->feed_forward_proj, (FeedForwardActivation{false, Activation::Gelu}));
  EXPECT_TRUE(config->tie_word_embeddings);
  EXPECT_FALSE(config->is_decoder);
  EXPECT_TRUE(config->use_cache);
  EXPECT_FALSE(config->num_decoder_layers);
  EXPECT_FALSE(config->decoder_start_token_id);
}

// Besides plain keys, the table covers an integer where a float is expected, the largest 64-bit
// count, unknown keys that may even repeat, and a bare array giving all 20 fields by position.
TEST(Config, AcceptedDocuments) {
  struct Case {
    std::string text;
    Config expected;
  };
  auto with = [](auto change) {
    Config c = minimal();
    change(c);
    return c;
  };
  const Case cases[] = {
      {document(R"("num_decoder_layers":null,"decoder_start_token_id":null)"), minimal()},
      {document(R"("num_decoder_layers":3,"decoder_start_token_id":0)"), with([](Config& c) {
         c.num_decoder_layers = 3;
         // Zero is a set value and must not be confused with the null of the case above, which
         // leaves the optional empty.
         c.decoder_start_token_id = 0;
       })},
      {document(R"("feed_forward_proj":"gated-gelu")"), with([](Config& c) {
         // The gated form of gelu selects NewGelu, whereas plain "gelu" gives Gelu, so the prefix
         // does more than set the flag.
         c.feed_forward_proj = {true, Activation::NewGelu};
       })},
      {document(R"("feed_forward_proj":"gated-silu")"), with([](Config& c) {
         c.feed_forward_proj = {true, Activation::Silu};
       })},
      {document(R"("feed_forward_proj":"gelu_new")"), with([](Config& c) {
         c.feed_forward_proj = {false, Activation::NewGelu};
       })},
      {document(R"("feed_forward_proj":"gelu_pytorch_tanh")"), with([](Config& c) {
         c.feed_forward_proj = {false, Activation::GeluPytorchTanh};
       })},
      {document(R"("feed_forward_proj":"\u0072elu")"),  // escapes are decoded first
       with([](Config& c) {
         c.feed_forward_proj = {false, Activation::Relu};
       })},
      {document(R"("layer_norm_epsilon":1)", "layer_norm_epsilon"),
       with([](Config& c) { c.layer_norm_epsilon = 1.0; })},
      {document(R"("vocab_size":18446744073709551615)", "vocab_size"),
       with([](Config& c) { c.vocab_size = UINT64_MAX; })},
      {document(R"("tie_word_embeddings":false,"use_cache":false,"is_decoder":true)"),
       with([](Config& c) {
         // All three are the opposite of their defaults, so a key that was ignored would show.
         c.tie_word_embeddings = false;
         c.use_cache = false;
         c.is_decoder = true;
       })},
      {document(R"("name":[1,{"a":null}],"name":"again")"), minimal()},
      {" \t\r\n" + document() + " \n\n", minimal()},
      {R"([300,8,4,16,2,null,2,32,128,0.1,1e-6,1.0,"gelu",true,false,true,true,0,1,null])",
       minimal()},
  };
  for (const auto& c : cases) {
    auto config = parse_config_json(c.text);
    ASSERT_TRUE(config) << c.text << "\n" << config.error().display();
    EXPECT_EQ(*config, c.expected) << c.text;
  }
}

// The columns matter as much as the words. A wrong scalar is placed at its last character: in
// {"d_model":8.0} the number fills columns 12 to 14, hence 14. A wrong array is placed just before
// its bracket, at 11. A refused activation name is placed one past its closing quote: "elu" ends
// at 26 and is reported at 27.
TEST(Config, RefusedDocumentsGiveTheReadersMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A repeated key is reported after the blanks that follow it, so two spaces move column 28 to
  // 30. The nested brackets start at column 6, inside one object, so column 132 is the 127th
  // bracket and the 128th level. An array of 12 values takes defaults for positions 12 to 14,
  // counted from 0, and fails at 15; one of 19 fails at the last position, although an object may
  // leave that key out.
  const std::string min = document();
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"\xEF\xBB\xBF" + min, "expected value at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {R"("cfg")", "invalid type: string \"cfg\", expected struct Config at line 1 column 5"},
      {min + " {}", "trailing characters at line 1 column " + std::to_string(min.size() + 2)},
      {document("", "d_model eos_token_id"),
       "missing field `d_model` at line 1 column " +
           std::to_string(document("", "d_model eos_token_id").size())},
      {R"({"vocab_size":1,"vocab_size":1})", "duplicate field `vocab_size` at line 1 column 28"},
      {R"({"vocab_size":1,"vocab_size"  :1})", "duplicate field `vocab_size` at line 1 column 30"},
      {R"({"d_model":8.0})",
       "invalid type: floating point `8.0`, expected u64 at line 1 column 14"},
      {R"({"d_model":8e0})",
       "invalid type: floating point `8.0`, expected u64 at line 1 column 14"},
      {R"({"d_model":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"d_model":"8"})", "invalid type: string \"8\", expected u64 at line 1 column 14"},
      {R"({"d_model":[8]})", "invalid type: sequence, expected u64 at line 1 column 11"},
      {R"({"use_cache":null})", "invalid type: null, expected a boolean at line 1 column 17"},
      {R"({"dropout_rate":"0.1"})",
       "invalid type: string \"0.1\", expected f64 at line 1 column 21"},
      {R"({"feed_forward_proj":null})",
       "invalid type: null, expected a string at line 1 column 25"},
      {R"({"feed_forward_proj":"elu"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 27"},
      {R"({"feed_forward_proj":"leakyrelu"} )",
       "invalid type: unit variant, expected newtype variant at line 1 column 33"},
      {R"({"feed_forward_proj":"Gelu"})",
       "unknown variant `Gelu`, expected one of `gelu`, `newgelu`, `gelu_new`, `relu`, `relu2`, "
       "`relu6`, `silu`, `sigmoid`, `hardsigmoid`, `swiglu`, `swish`, `hardswish`, `elu`, "
       "`leakyrelu`, `gelupytorchtanh`, `gelu_pytorch_tanh` at line 1 column 28"},
      {R"({"feed_forward_proj":"gated-relu"})",
       "unknown variant `gated-relu`, expected one of `gelu`, `newgelu`, `gelu_new`, `relu`, "
       "`relu2`, `relu6`, `silu`, `sigmoid`, `hardsigmoid`, `swiglu`, `swish`, `hardswish`, "
       "`elu`, `leakyrelu`, `gelupytorchtanh`, `gelu_pytorch_tanh` at line 1 column 34"},
      {"{\n  \"d_model\": 8,\n  \"d_kv\": true\n}",
       "invalid type: boolean `true`, expected u64 at line 3 column 14"},
      {R"({"x":1,})", "trailing comma at line 1 column 8"},
      {R"({"x":[1,2})", "expected `,` or `]` at line 1 column 10"},
      {R"({"x":"\x"})", "invalid escape at line 1 column 8"},
      {"{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 132"},
      {R"([300,8,4,16,2,null,2,32,128,0.1,1e-6,1.0,"gelu",true,false,true,true,0,1])",
       "invalid length 19, expected struct Config with 20 elements at line 1 column 73"},
      // Defaults fill an early end up to the first value without one.
      {R"([300,8,4,16,2,null,2,32,128,0.1,1e-6,1.0])",
       "invalid length 15, expected struct Config with 20 elements at line 1 column 41"},
      {R"([300,8,4,16,2,null,2,32,128,0.1,1e-6,1.0,"gelu",true,false,true,true,0,1,null,5])",
       "trailing characters at line 1 column 79"},
      {R"([300,8,4,16,2,null,2,32,128,0.1,1e-6,1.0,"gelu",true,false,true,true,0,1,null,])",
       "trailing comma at line 1 column 79"},
  };
  for (const auto& c : cases) {
    auto config = parse_config_json(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().display(), c.message) << c.text;
  }
}

TEST(Config, SliceRulesMatchTheTextRules) {
  const std::string text = document(R"("feed_forward_proj":"gated-silu")");
  auto from_text = parse_config_json(text);
  auto from_bytes = parse_config_slice(std::as_bytes(std::span(text)));
  ASSERT_TRUE(from_text && from_bytes);
  EXPECT_EQ(*from_text, *from_bytes);
  // A key that is not UTF-8 is refused where it is read.
  const std::string bad_key = "{\"\xC3\x28\":1}";
  // 0xC3 opens a two-byte sequence that 0x28 cannot continue. Columns count bytes, so the error
  // sits at the key's closing quote, byte 5.
  auto refused = parse_config_slice(std::as_bytes(std::span(bad_key)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid unicode code point at line 1 column 5");
  const std::string bad_value = document("\"feed_forward_proj\":\"\xC3\x28\"");
  EXPECT_FALSE(parse_config_slice(std::as_bytes(std::span(bad_value))));
  // Skipped values are looked at for their syntax only.
  const std::string skipped = document("\"name\":\"\xC3\x28\",\"more\":{\"\xFF\":[\"\xFE\"]}");
  // "name" and "more" are unknown keys, so neither their strings nor the keys nested inside them
  // are decoded.
  auto accepted = parse_config_slice(std::as_bytes(std::span(skipped)));
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(*accepted, minimal());
}

}  // namespace
}  // namespace lotrevan
