// The arctangent curve and its table without the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dynamics/grindle.h"
#include "tests/lib/models/grindle_curve.h"

namespace grindle = brisolde::dynamics::grindle;

using brisolde::bits_of;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Curve = GrindleCurve<>;

TEST(GrindleCurve, ReferenceValues) {
  // The published values are rounded to five significant digits; the
  // tolerance is half a unit of the last digit.
  struct {
    float factor, db;
    double exponent, half, two, limit;
  } rows[] = {
      {0.1f, -96, 1.0003, 0.50114, 1.98092, 15.773},
      {1, -20, 1.1154, 0.55550, 1.46665, 2.1666},
      {10, -20, 3.6689, 0.77709, 1.12967, 1.2719},
      {50, -20, 18.954, 0.78207, 1.12953, 1.2749},
      {10, -40, 1.7107, 0.88906, 1.05850, 1.1187},
  };
  auto half_unit = [](double v) { return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 4); };
  for (auto& r : rows) {
    SCOPED_TRACE("factor " + std::to_string(r.factor) + " dB " + std::to_string(r.db));
    Curve c(r.factor, r.db);
    EXPECT_NEAR(c.exponent, r.exponent, half_unit(r.exponent));
    EXPECT_NEAR(c(0.5f), r.half, half_unit(r.half));
    EXPECT_NEAR(c(2.0f), r.two, half_unit(r.two));
    EXPECT_NEAR(c(inf), r.limit, half_unit(r.limit));
    EXPECT_NEAR(c(1e30f), r.limit, half_unit(r.limit));
    EXPECT_EQ(bits_of(c(-inf)), bits_of(-c(inf)));
  }
}

TEST(GrindlePoint, AmplitudeOfTheClippedDbValue) {
  struct {
    float db;
    std::uint32_t bits;
  } cases[] = {
      {-96, bits_of(1.5848935e-05f)},
      {-120, bits_of(1.5848935e-05f)},  // clipped to -96
      {-1e30f, bits_of(1.5848935e-05f)},
      {-20, bits_of(0.099999994f)},
      {0, bits_of(0.099999994f)},  // clipped to -20
      {inf, bits_of(0.099999994f)},
      {-40, bits_of(0.0099999998f)},
  };
  for (auto& c : cases) EXPECT_EQ(bits_of(grindle::point(c.db)), c.bits) << c.db;
  EXPECT_EQ(bits_of(grindle::point(-96)), bits_of(grindle::point_min));
  // In between, 10^(dB/20) to within the rounding of the float product.
  for (float db = -96; db <= -20; db += 0.5f) EXPECT_NEAR(grindle::point(db) / std::pow(10.0, db / 20.0), 1.0, 2e-6) << db;
}

TEST(GrindleScale, DoublePrecisionReciprocal) {
  EXPECT_EQ(bits_of(grindle::scale_of(1.0f)), bits_of((float)(4.0 / M_PI)));
  // The double quotient rounded once: within half an ulp of the exact value.
  for (float f : {0.1f, 0.7f, 3.0f, 10.0f, 50.0f}) {
    double exact = 1.0 / std::atan((double)f);
    float s = grindle::scale_of(f);
    EXPECT_LE(std::fabs((double)s - exact), 0.5 * (std::nextafter(s, inf) - s)) << f;
  }
}

TEST(GrindleCurve, ShapeOverTheWholeRange) {
  // For every factor and dB point: entry 0 is 0, y rises, lies above the
  // identity between the point and 1, maps 1 to 1 and grows towards its limit.
  for (float factor : {0.1f, 0.5f, 1.0f, 3.0f, 10.0f, 25.0f, 50.0f})
    for (float db : {-96.0f, -80.0f, -60.0f, -40.0f, -30.0f, -20.0f}) {
      SCOPED_TRACE("factor " + std::to_string(factor) + " dB " + std::to_string(db));
      Curve c(factor, db);
      EXPECT_GE(c.exponent, 1.0f);
      EXPECT_EQ(bits_of(c.table[0]), 0u);
      for (int i = 1; i < grindle::table_size; i++) ASSERT_GT(c.table[i], c.table[i - 1]) << i;
      EXPECT_NEAR(c.table[256], 1.0f, 4e-7);  // y(1) = 1 within a few ulps
      // The exponent makes the exact curve pass through the point; the table's
      // first interval is a straight line and does not resolve it.
      auto exact = [&](double x) {
        return std::pow(std::atan((double)factor * x) / std::atan((double)factor), (double)c.exponent);
      };
      EXPECT_NEAR(exact(c.point) / c.point, 1.0, 1e-5);
      EXPECT_LT(exact(c.point * 0.5), c.point * 0.5);
      for (int i = 1; i < 256; i++) {
        float x = (float)i / 256.0f;
        if (x > c.point) {
          ASSERT_GT(c.table[i], x) << i;
        }
      }
      EXPECT_GT(c(1e6f), c(2.0f));
      EXPECT_LT(c(1e6f), std::pow(M_PI / (2 * std::atan((double)factor)), (double)c.exponent) * (1 + 1e-5));
    }
}

TEST(GrindleShape, TableAndDirectFormulaMeetAtTwo) {
  for (float factor : {0.1f, 1.0f, 10.0f, 50.0f}) {
    const Curve c(factor, -30);
    float below = std::nextafter(2.0f, 0.0f);
    EXPECT_NEAR(c(below), c(2.0f), 1e-6f * c(2.0f)) << factor;
    EXPECT_LE(c(below), c(2.0f)) << factor;
    EXPECT_NEAR(c(2.0f), c.table[512], 2e-7f * c(2.0f)) << factor;  // same formula, float rounding
  }
}

TEST(GrindleShape, GridPointsReadTheTableExactly) {
  Curve c(7.0f, -50);
  for (int i = 0; i < 512; i++) ASSERT_EQ(bits_of(c((float)i / 256.0f)), bits_of(c.table[i])) << i;
  // Halfway between entries: the mean of the two.
  for (int i = 0; i < 512; i += 37) {
    float mid = ((float)i + 0.5f) / 256.0f;
    EXPECT_NEAR(c(mid), 0.5 * ((double)c.table[i] + c.table[i + 1]), 2e-7) << i;
  }
}

TEST(GrindleShape, OddSymmetry) {
  Curve c(12.0f, -36);
  for (float v : {1e-30f, 1e-6f, 0.001f, 0.1f, 0.37f, 0.5f, 0.999f, 1.0f, 1.7f, 1.9999999f, 2.0f, 2.5f, 10.0f, 1e10f,
                  inf}) {
    EXPECT_EQ(bits_of(c(-v)), bits_of(-c(v))) << v;
    EXPECT_GT(c(v), 0.0f) << v;
  }
  EXPECT_EQ(bits_of(c(0.0f)), 0u);
  EXPECT_EQ(bits_of(c(-0.0f)), 0u);  // -0 gives +0
  EXPECT_EQ(bits_of(c(1.0f)), bits_of(c.table[256]));
}

TEST(GrindleShape, NanStaysNan) {
  for (float factor : {0.1f, 10.0f, 50.0f}) {
    Curve c(factor, -20);
    EXPECT_TRUE(std::isnan(c(nan))) << factor;
    EXPECT_TRUE(std::isnan(c(-nan))) << factor;
  }
}

}  // namespace
