// The first statement of the page's script, imported ahead of everything
// else: the start-up benchmark reads this mark as the moment the script was
// parsed and began to run.
performance.mark?.('script-start');
