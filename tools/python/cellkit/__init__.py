"""cellkit: material maps, plots and parameter sweeps for shearcell, compcell and satcell."""

__version__ = "0.1.0"
