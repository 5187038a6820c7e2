"""python3 -m sarvetku.dask: the Dask paths for users who write no Python.

  python3 -m sarvetku.dask smooth --model M.json --data 'parts/*.csv' -o OUT
      [--id-column id] [--time-column T] [--scheduler ADDRESS | --local-workers N]
      [--threads 1]
  python3 -m sarvetku.dask fit --start S.json --data 'parts/*.csv' -o M.json
      [--var-floor V] [--tol 1e-8] [--max-iter 1000] [--id-column id]
      [--scheduler ADDRESS | --local-workers N] [--threads 1]

Without --scheduler or --local-workers the files run one after another in
this process (the one-machine path). Prints one line of totals; errors are
one line on standard error with exit status 2.
"""
import argparse
import os
import sys


def program_name():
    """How this command was called: `sarvetku dask` (the tool passes it on),
    `sarvetku-dask` (the console script) or `python3 -m sarvetku.dask`."""
    named = os.environ.get("SARVETKU_DASK_PROG")
    if named:
        return named
    called = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    return called if called == "sarvetku-dask" else "python3 -m sarvetku.dask"


def parser():
    top = argparse.ArgumentParser(prog=program_name(),
                                  description="Smooth, decode or fit sequences that live in "
                                              "CSV files, on a Dask cluster.")
    commands = top.add_subparsers(dest="command", required=True)
    smooth = commands.add_parser(
        "smooth", help="smoothed probabilities and Viterbi states of every row",
        description="Each file is one partition, read by the worker that runs it; results "
                    "go to OUT/part-NNNNN.csv (file NNNNN in the order given, each pattern's "
                    "matches sorted) and OUT/summary.json.")
    smooth.add_argument("--model", "-m", required=True, help="a model file of `sarvetku fit` "
                        "or sarvetku.HMM.to_json (its fit.columns name the data columns)")
    smooth.add_argument("--data", "-d", required=True, action="append",
                        help="a CSV file or a glob pattern; may be given several times")
    smooth.add_argument("--out", "-o", required=True, help="output folder (created if missing)")
    smooth.add_argument("--id-column", default="id", help="sequence ids (default: id)")
    smooth.add_argument("--time-column", help="a column copied to the results")
    where = smooth.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. "
                       "tcp://10.0.0.5:8786")
    where.add_argument("--local-workers", type=int, help="start a LocalCluster of this many "
                       "single-threaded worker processes on 127.0.0.1")
    smooth.add_argument("--threads", type=int, default=1,
                        help="threads of each partition (0: every core; default 1)")
    fit = commands.add_parser(
        "fit", help="Baum-Welch EM from a start model; the bits of the one-machine fit",
        description="Each worker reads its files once; per iteration only each sequence's "
                    "expected statistics and its own M-step sums travel. Writes the tool's "
                    "model file.")
    fit.add_argument("--start", "-s", required=True,
                     help="the model EM starts from (its fit.columns name the data columns)")
    fit.add_argument("--data", "-d", required=True, action="append",
                     help="a CSV file or a glob pattern; may be given several times")
    fit.add_argument("--out", "-o", required=True, help="the fitted model file to write")
    fit.add_argument("--var-floor", type=float,
                     help="floor of variances and rates (> 0; default: 1e-6 times each "
                          "column's variance, or mean for Poisson, over all the files' rows, "
                          "as sarvetku fit)")
    fit.add_argument("--tol", type=float, default=1e-8)
    fit.add_argument("--max-iter", type=int, default=1000)
    fit.add_argument("--id-column", default="id", help="sequence ids (default: id)")
    where = fit.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler")
    where.add_argument("--local-workers", type=int,
                       help="start a LocalCluster of this many single-threaded workers")
    fit.add_argument("--threads", type=int, default=1,
                     help="threads of each partition's E-step (0: every core; default 1)")
    return top


def client_for(options):
    if options.scheduler is None and options.local_workers is None:
        return None, None
    from dask.distributed import Client, LocalCluster
    if options.scheduler is not None:
        return Client(options.scheduler), None
    if options.local_workers < 1:
        raise ValueError("--local-workers must be at least 1")
    cluster = LocalCluster(n_workers=options.local_workers, threads_per_worker=1,
                           processes=True, host="127.0.0.1", dashboard_address=None)
    return Client(cluster), cluster


def main(argv=None):
    options = parser().parse_args(argv)
    from . import dask as sarvetku_dask
    client = cluster = None
    try:
        client, cluster = client_for(options)
        if options.command == "fit":
            model = sarvetku_dask.fit(options.data, options.start, id_column=options.id_column,
                                      tol=options.tol, max_iter=options.max_iter,
                                      var_floor=options.var_floor, client=client,
                                      threads=options.threads)
            model.to_json(options.out)
            print("{} iterations ({}), log-likelihood {!r}; model in {}".format(
                model.n_iter_, "converged" if model.monitor_.converged else "not converged",
                model.log_likelihood_, options.out))
            return 0
        summary = sarvetku_dask.smooth(options.data, options.model, options.out,
                                       id_column=options.id_column,
                                       time_column=options.time_column, client=client,
                                       threads=options.threads)
    except (ValueError, TypeError, OSError) as error:
        print("{}: {}".format(program_name(), error), file=sys.stderr)
        return 2
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    print("{} partitions, {} sequences, {} rows; log-likelihood {!r}; results in {}".format(
        summary["partitions"], summary["sequences"], summary["rows"],
        summary["log_likelihood"], options.out))
    return 0
