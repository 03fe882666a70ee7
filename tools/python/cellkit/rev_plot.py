"""The representative-volume figure: each boundary mode's stiffness and waves against the sample side."""

import matplotlib

matplotlib.use("Agg")  # files only, no display

import numpy as np  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.ticker import FixedLocator, NullLocator  # noqa: E402

COLOURS = {"traction": "tab:green", "periodic": "tab:blue", "kinematic": "tab:red"}
MARKERS = {"traction": "^", "periodic": "o", "kinematic": "s"}
# (quantity, axis label, factor to the axis unit)
PANELS = (("re_p11_pa", "Re p11 (GPa)", 1e-9), ("re_p33_pa", "Re p33 (GPa)", 1e-9),
          ("re_p55_pa", "Re p55 (GPa)", 1e-9), ("qp_velocity_m_s", "qP phase velocity (m/s)", 1.0),
          ("qp_inv_q", "qP 1/Q", 1.0), ("qsv_inv_q", "qSV 1/Q", 1.0))


def _mm(x):
    return f"{x * 1000:.3g} mm"


def rev_figure(samples, stats, boundaries, sizes, freq, at, angle, field, h, out_dir, notes=None):
    """plots/rev.png: per panel, every mode's mean over the seeds (line), its smallest and largest
    (bar) and each seed (dot) against the sample side, at the frequency of index `at`."""
    from .study_plots import save_figure
    fig = Figure(figsize=(13.0, 7.2))
    fig.subplots_adjust(left=0.07, right=0.83, bottom=0.09, top=0.83, wspace=0.42, hspace=0.42)
    axes = fig.subplots(2, 3).ravel()
    length = field["lengths"][0]
    sides = np.array(sorted({s["side_m"] for s in stats.values()}))
    for ax, (key, label, scale) in zip(axes, PANELS):
        for m, b in enumerate(boundaries):
            # the modes side by side about each size, so that their bars do not hide one another
            shift = 1.03 ** (m - (len(boundaries) - 1) / 2)
            present = [n for n in sizes if (b, n) in stats]
            x = np.array([stats[(b, n)]["side_m"] for n in present]) * shift
            s = [stats[(b, n)][key] for n in present]
            mean = np.array([v["mean"][at] for v in s]) * scale
            lo = np.array([v["min"][at] for v in s]) * scale
            hi = np.array([v["max"][at] for v in s]) * scale
            ax.errorbar(x, mean, yerr=[mean - lo, hi - mean], color=COLOURS.get(b), marker=MARKERS.get(b),
                        markersize=5, capsize=3, linewidth=1.4, label=b)
            dots = [(sm["side_m"] * shift, sm["values"][key][at] * scale) for sm in samples if sm["boundary"] == b]
            ax.plot([d[0] for d in dots], [d[1] for d in dots], linestyle="none", marker=".", markersize=3,
                    color=COLOURS.get(b), alpha=0.45)
        ax.set_xscale("log")
        ax.xaxis.set_major_locator(FixedLocator(sides))
        ax.xaxis.set_minor_locator(NullLocator())
        ax.set_xticklabels([f"{v * 1000:.3g}" for v in sides])
        ax.set_xlim(sides.min() / 1.25, sides.max() * 1.25)
        ax.set_xlabel("sample side L (mm)")
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
        top = ax.secondary_xaxis("top", functions=(lambda v: v / length, lambda v: v * length))
        top.xaxis.set_major_locator(FixedLocator(sides / length))
        top.xaxis.set_minor_locator(NullLocator())
        top.set_xticklabels([f"{v:.3g}" for v in sides / length])
        top.set_xlabel("L / correlation length", fontsize=8)
        top.tick_params(labelsize=8)
    handles, labels = axes[0].get_legend_handles_labels()
    handles.append(axes[0].plot([], [], linestyle="none", marker=".", color="0.4")[0])
    labels.append("one seed")
    # beside the panels, level with the gap between the rows; an axes' legend, so that the check of
    # texts outside the figure sees it
    axes[2].legend(handles, labels, loc="center left", bbox_to_anchor=(1.06, -0.21), fontsize=9, frameon=False,
                   title="boundary:\nmean over the seeds,\nbar from the smallest\nto the largest", title_fontsize=9)
    seeds = {(sm["n"], sm["seed"]) for sm in samples}
    counts = [sum(1 for n, _ in seeds if n == m) for m in sizes]
    fig.suptitle(f"anisocell: representative volume at {freq[at]:.6g} Hz; waves at {angle:g}° from the vertical\n"
                 f"fraction {field['fraction']:g} of material 2, correlation length {_mm(length)}, "
                 f"element {_mm(h)}; seeds a size, smallest sample first: {', '.join(map(str, counts))}",
                 fontsize=11)
    return save_figure(fig, out_dir, "rev", notes=notes)[0]
