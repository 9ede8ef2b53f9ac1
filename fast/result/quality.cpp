// Quality index of a fixed fast epoch (stubs until built).
#include "fast/result/quality.hpp"

namespace orbilink::fast {

double score_base(double) { return 0.0; }
double score_term(double) { return 0.0; }
double score_term2(double) { return 0.0; }
double score_code(double) { return 0.0; }
QualityStats quality_stats(const ddobs &) { return QualityStats{}; }
double quality_score(const QualityStats &) { return 40.0; }
double grade_rate(double) { return 0.75; }
int grade_epoch(FastQuality &q, double, const QualityStats &, double, double) { return q.grade; }

}  // namespace orbilink::fast
